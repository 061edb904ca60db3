// The accounts' RECV.FLG markers, refreshed once at start from the account
// store: an account that may log in over SMPP or SMTP gets an empty RECV.FLG
// in its directory under the users directory, every other account loses it.
// Inbound routing delivers received messages to accounts that have the file.
#pragma once

namespace gw {

// Walks every account record; returns the number of accounts looked at
// (0 when the store cannot be opened).
unsigned RefreshReceiveFlags();

}  // namespace gw
