// The accounts' RECV.FLG markers, kept in step with the account store: an
// account that may log in over SMPP or SMTP has an empty RECV.FLG in its
// directory under the users directory, every other account has none. All
// are refreshed at start; the account pages and the provisioning interface
// set one account's at once when they store it. Inbound routing delivers
// received messages (and receipts) to accounts that have the file.
#pragma once

#include "libs/pradlo/pradlo.h"

namespace gw {

// Walks every account record; returns the number of accounts looked at
// (0 when the store cannot be opened).
unsigned RefreshReceiveFlags();

// Creates or removes the marker of the record's account from its login
// flags. False (logged under tag) when the marker could not be made or
// removed, or the name cannot be a directory.
bool ApplyReceiveFlag(const pradlo::SmsAccountRecord& record, const char* tag);

}  // namespace gw
