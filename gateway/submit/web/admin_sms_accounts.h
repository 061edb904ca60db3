// The steps on SMS accounts that the account pages and the provisioning
// interface share: the account's [Inbound SMS Routing] entry in ORVIK.INI
// (written through pradlo), its credit counter (gateway/accounts/quotas.h),
// its directory USERS/<account>/ (moved by rename, never over another,
// deleted with everything in it), and the checks of the texts that go into
// the 512-byte record. Each step says whether it worked; callers answer
// with an error instead of "OK" when one did not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "libs/pradlo/pradlo.h"

namespace gw {

// Longest routing entry taken from a form.
inline constexpr size_t kMaxRoutingEntry = 32767;

// The account's routing entry; empty when none.
std::string GetInboundRouting(std::string_view account);
// True when value can be a routing entry (no control characters, not too
// long).
bool IsValidRoutingEntry(std::string_view value);
// Sets the entry, or removes it when value is empty. False when the value
// holds a control character or the INI file cannot be written.
bool SetInboundRouting(std::string_view account, std::string_view value);

// Creates or removes the credit counter. True when it is as asked.
bool SetCreditCounter(std::string_view account, bool enabled);
// Adds thousandths of credit (the counter is created first when missing),
// logs the new balance under tag. True with the new balance; a negative
// amount past the balance leaves it at 0 (and is true). False, with nothing
// changed, when the counter cannot be created, read or written.
bool AddCredits(std::string_view account, int64_t thousandths, const char* tag, int64_t& balance);
// The balance of an account with a counter, logged under tag.
int64_t CreditBalance(std::string_view account, const char* tag);

// Moves USERS/<from>/ to USERS/<to>/ without replacing anything; true when
// moved or when there was nothing to move.
bool MoveAccountDirectory(std::string_view from, std::string_view to);
// Deletes USERS/<account>/ with everything in it.
void DeleteAccountDirectory(std::string_view account);

// The texts a record takes, checked against its fields: an empty text when
// all fit, else the message that refuses them ("Full name is longer than
// 100 characters" and the like).
struct SmsAccountTexts {
  std::string_view password, full_name, forced_sender, allowed_addresses, throttle;
};
std::string CheckAccountTexts(const SmsAccountTexts& texts);
// Stores the texts into the record (after CheckAccountTexts).
void SetAccountTexts(pradlo::SmsAccountRecord& record, const SmsAccountTexts& texts);

// A number of the forms (limits, rights code): decimal digits, 0 otherwise.
uint32_t FormNumber(std::string_view text);

}  // namespace gw
