// Message quotas and prepaid credit of SMS accounts.
//
// Before a message is queued for an account, the web and SMPP servers check
// it against the account's daily and monthly message limits and its credit,
// and count and charge it as it is taken on, in the same step as a last
// check (TakeMessageCharge). Files, in the account's
// directory USERS/<account>/ (GetUsersDirectory), in the formats of
// common/queue/quota_files.h that the relay shares:
//   <year>.QTA  day counters: written here and by the relay, read by the
//               administration pages
//   SMS.CTR     credit in thousandths: debited here and by the relay, set by
//               the administration pages and the provisioning interface
//   QUOTA.ERR   marker of the day a refusal was last reported
// The built-in account "localsystem" is never limited or charged. A file
// that cannot be opened never blocks traffic. Account names that are not
// valid account names (pradlo::IsValidAccountName) are refused, so no name
// can lead outside the users directory. Safe from any thread; calls may
// block while another thread or the relay holds a file (up to 30 s for a
// quota file, 60 s for a credit counter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/queue/quota_files.h"
#include "common/strings/string_list.h"

namespace gw {

// Credit reported for accounts that are not charged.
inline constexpr int64_t kUnlimitedCredit = 1000000;

// The account's limits: the [ORVIK] defaults DefaultMsgLimitPerDay and
// DefaultMsgLimitPerMonth (common::kNoQuotaLimit when unset); only when both
// are set, the account record's own non-zero limits replace them.
void GetQuotaLimits(std::string_view account, uint32_t& per_day, uint32_t& per_month);

// True when count more messages fit today's and this month's limits. Unless
// check_only, an allowed count is added to today's counter. A refusal puts
// "Account %s:  message quota exceeded.  Account can send no more than %d
// messages per day." (or "... per month.") into message (when given) and is
// reported once a day (LogQuotaError). "localsystem" is always allowed; an
// invalid account name is refused with "Account name refused".
bool CheckMessageQuota(std::string_view account, std::string* message, uint32_t count,
                       bool check_only);

// True when the account has a credit counter (and so a credit limit).
bool HasCreditCounter(std::string_view account);

// The credit after charging amount thousandths (negative to add credit); it
// may be negative, and then message (when given) receives "Account %s:
// credit limit exceeded." and the event is reported once a day. Unless
// check_only, the counter is set to the result, or 0 when it is negative.
// kUnlimitedCredit for "localsystem", for an account without a counter and
// when the counter cannot be opened; -1 (with "Account name refused") for an
// invalid account name.
int64_t AdjustCredit(std::string_view account, std::string* message, int64_t amount,
                     bool check_only);
// AdjustCredit of units whole messages; the remaining whole messages, or -1
// when the result is negative.
int64_t AdjustCreditUnits(std::string_view account, std::string* message, int64_t units,
                          bool check_only);

// Takes a message on: count messages of today's and this month's limits,
// then amount thousandths of credit, each checked and added under its
// counter's lock in one step, so that concurrent messages of the account
// cannot together pass a limit or the credit. True when both were taken; a
// refusal leaves neither, with CheckMessageQuota's or AdjustCredit's text in
// message. Within the caller's common::ChargeFlushes scope both are flushed
// with the queue files it publishes, and its Undo gives them back when
// those cannot be written.
bool TakeMessageCharge(std::string_view account, std::string* message, uint32_t count,
                       int64_t amount);

// Creates an empty counter (credit 0) when there is none. True when the
// account has one afterwards.
bool CreateCreditCounter(std::string_view account);
// Removes the counter (the account is no longer charged). True when gone.
bool DeleteCreditCounter(std::string_view account);

// Credit values as text and back (common/queue/quota_files.h).
using common::FormatCreditValue;
using common::ParseCreditValue;

// The charge of recipient i from a RouteCharge list (one entry a recipient,
// as the pre-authorisation gives them): ParseCreditValue of the entry, 1000
// when the list, the entry or its text is missing.
int64_t GetRecipientCharge(common::StringList& charges, size_t i);
// The sum over every recipient of its charge, times count (message parts).
int64_t SumRecipientCharges(common::StringList& recipients, common::StringList& charges,
                            uint32_t count);

// Reports a quota or credit event of the account at most once a day: as a
// warning alert mail and, unless DisableEventLog, in the event log. The
// account's QUOTA.ERR records the day.
void LogQuotaError(std::string_view account, std::string_view text);

}  // namespace gw
