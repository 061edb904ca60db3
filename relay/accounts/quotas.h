// Message quotas and prepaid credit counted by the relay: SMS accounts of
// the gateway's user store (messages the relay sends as SMS on a user's
// behalf), MMS users (handset senders), application providers
// ("VASP:<account>") and the per-day count of each outbound route. The file
// formats, the locked read-modify-write and the refusal rules are both
// programs' (common/queue/quota_files.h, common/quota/account_quota.h); the files are
// the gateway's where they are the same accounts:
//   <UsersDir>/<account>/<year>.QTA, SMS.CTR, QUOTA.ERR       SMS accounts
//   <user directory><number>-<year>.QTA, <number>-QUOTA.ERR   MMS users
//   <VASPConfigDir>VASPIN/<account>/<year>.QTA, MMS.CTR, QUOTA.ERR
//   <VASPConfigDir>VASPOUT/<route>/<year>.QTA                 routes
// Every check has two modes: check only (nothing written; refuses before a
// request is accepted) and commit (counted and charged). A refusal gives its
// text and is reported once a day per account (warning alert mail and a
// syslog warning, ident "ZintSMS"). Counter files that are missing or
// cannot be opened never block traffic. Names that cannot be one plain path
// level are refused with "Account name refused". Safe from any thread;
// calls block while another holder has a counter (up to 30 s, 60 s for
// SMS.CTR).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

// Credit results of accounts that are not charged.
inline constexpr int64_t kUnlimitedSmsCredit = 1000000;  // AdjustCredit
inline constexpr int64_t kLocalSystemVaspCredit = 1000;  // AdjustVaspCredit, "localsystem"
inline constexpr int64_t kNoVaspCounterCredit = 1001;    // AdjustVaspCredit, no MMS.CTR

// The limits (common::kNoQuotaLimit for none). SMS accounts: [ORVIK]
// DefaultMsgLimitPerDay/PerMonth, and, only when both are set, the account
// record's own non-zero limits. MMS users: the same with [QUIB]'s defaults
// and the MMS user record. Providers: the provider record's non-zero limits
// alone; the result says whether the record was found. MMS users: false
// when the record's limits were needed and the user store could not be
// read (the defaults are given then, which may not be the user's).
void GetSmsAccountMessageLimits(std::string_view account, uint32_t& per_day, uint32_t& per_month);
bool GetMmsUserMessageLimits(std::string_view number, uint32_t& per_day, uint32_t& per_month);
bool GetVaspMessageLimits(std::string_view account, uint32_t& per_day, uint32_t& per_month);

// SMS accounts: true when count more messages fit; "localsystem" always.
// Refusal: "Account %s:  message quota exceeded.  Account can send no more
// than %d messages per day." (or "per month.").
bool CheckMessageQuota(std::string_view account, uint32_t count, bool check_only,
                       std::string* message);

// SMS accounts' credit after amount thousandths (may be negative; the
// counter is set to it, or 0 when negative, unless check only);
// kUnlimitedSmsCredit for "localsystem" and accounts without a counter;
// -1 for a refused name. A short credit: "Account %s:  credit limit
// exceeded.".
int64_t AdjustCredit(std::string_view account, std::string* message, int64_t amount,
                     bool check_only);
// AdjustCredit of count whole messages: the whole messages left, or -1 when
// short (a refusal).
int64_t AdjustCreditUnits(std::string_view account, std::string* message, int64_t count,
                          bool check_only);

// MMS users: true when count more messages fit; everything when
// DisableMMSUserStats. "VASP:<account>" goes to CheckVaspMessageQuota.
// Refusal: "MMS Account %s:  message quota exceeded.  Account can generate
// no more than %d messages per day." (or "per month."). When the user's
// own limits are needed and the user store cannot be read, a check only
// refuses for now with quibdll::kTryLaterText (CheckMmsUserQuota tells
// it apart), and a committing call counts without judging.
bool CheckMmsMessageQuota(std::string_view account, uint32_t count, bool check_only,
                          std::string* message);
enum class QuotaCheck { kAllowed, kRefused, kStoreFailed };
QuotaCheck CheckMmsUserQuota(std::string_view account, uint32_t count, bool check_only,
                             std::string* message);

// Providers (account with or without "VASP:"): true when both the quota
// and the credit allow. A committing call whose quota refused debits no
// credit. Refusal: "VASP Account %s:  message quota exceeded.  Account can
// generate no more than %d messages per day." (or "per month.").
bool CheckVaspMessageQuota(std::string_view account, uint32_t count, bool check_only,
                           std::string* message);

// Providers' credit after count messages (may be negative; written as 0
// when negative unless check only): kLocalSystemVaspCredit for
// "localsystem", kNoVaspCounterCredit without a (readable) MMS.CTR, -1 for a
// refused name. Short: "VASP Account %s:  credit limit exceeded.".
int64_t AdjustVaspCredit(std::string_view account, std::string* message, int64_t count,
                         bool check_only);

// Adds count to today's slot of the outbound route's counter unless check
// only. Always true (a route is never refused; a bad name is not counted).
bool CheckVaspOutQuota(std::string_view route, uint32_t count, bool check_only);

// The once-a-day reports of a refusal text.
void LogQuotaError(std::string_view account, std::string_view text);
void LogMmsQuotaError(std::string_view number, std::string_view text);
void LogVaspQuotaError(std::string_view account, std::string_view text);

}  // namespace relay
