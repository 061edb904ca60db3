// Message quotas and credit counted by the relay. See the header.
#include "relay/accounts/quotas.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/quota/account_quota.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "relay/core/alerts.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"

namespace relay {
namespace {

// Account name, matched without regard to case, that skips SMS quota and credit counting and VASP
// credit charging.
constexpr std::string_view kLocalSystem = "localsystem";
constexpr const char* kNameRefused = "Account name refused";
// Wording handed to the shared quota routines, one per kind of account: SMS, MMS user and VASP.
constexpr common::QuotaWording kSmsWording{"Account ", "send"};
constexpr common::QuotaWording kMmsWording{"MMS Account ", "generate"};
constexpr common::QuotaWording kVaspWording{"VASP Account ", "generate"};

bool IsLocalSystem(std::string_view account) {
  return common::EqualsNoCase(account, kLocalSystem);
}

// A setting of 0 means no limit. For example, a daily default of 0 gives kNoQuotaLimit, and 50
// gives 50.
uint32_t LimitOf(uint32_t setting) { return setting == 0 ? common::kNoQuotaLimit : setting; }

std::string_view WithoutVaspPrefix(std::string_view account) {
  // Drops the first five characters from a name IsVaspAccount accepts. Any other name passes
  // unchanged, so callers may pass either form.
  return IsVaspAccount(account) ? account.substr(5) : account;
}

void LogRefusedName(const char* tag, std::string_view name) {
  // At most the first 100 characters are logged, made printable first.
  DebugLogF(tag, "Refused account name \"%s\"",
            common::PrintableText(name.substr(0, 100)).c_str());
}

// The directory of an SMS account, or empty for a name that cannot be one.
std::string SmsAccountDirectory(std::string_view account, const char* tag) {
  if (!pradlo::IsValidAccountName(account)) {
    LogRefusedName(tag, account);
    return {};
  }
  return GetUsersDirectory(account);
}

// VASPIN/<account>/ or VASPOUT/<route>/ below the provider configuration.
std::string VaspDirectory(const char* side, std::string_view name, const char* tag) {
  // The name must be a valid MMS user key and come back unchanged from common::PathLevel. Only
  // such a name is joined into the directory path; anything else is logged and refused.
  if (!quibdll::IsValidMmsUserKey(name) || common::PathLevel(name, true) != name) {
    LogRefusedName(tag, name);
    return {};
  }
  return GetVaspConfigDir() + side + std::string(name) + "/";
}

// The message pointer may be null; the refusal text is then dropped.
void Refuse(std::string* message) {
  if (message != nullptr) *message = kNameRefused;
}

// Provider credit counters found missing earlier in the same request
// (pradlo::ConfigReadScope): an MM7 request asks for its provider's counter
// at the check and again at the count, and most providers have none, so
// the second failed open is spared. A counter made or removed by anyone is
// seen by the next request.
struct MissingCounters {
  // Id of the read scope the paths below belong to. 0 is never stored, since noting is skipped
  // outside a scope.
  uint64_t scope = 0;
  std::vector<std::string> paths;
};
// Kept per thread, so no lock is taken. A stale list is replaced at the first note under a new
// scope id.
thread_local MissingCounters t_missing_counters;

bool KnownMissingThisRequest(const std::string& path) {
  const uint64_t now = pradlo::ConfigReadScopeId();
  const MissingCounters& missing = t_missing_counters;
  // An id of 0 means no scope is open. Nothing then counts as known missing, and every call opens
  // the counter.
  return now != 0 && now == missing.scope &&
         std::find(missing.paths.begin(), missing.paths.end(), path) != missing.paths.end();
}

void NoteMissingThisRequest(const std::string& path) {
  const uint64_t now = pradlo::ConfigReadScopeId();
  if (now == 0) return;
  MissingCounters& missing = t_missing_counters;
  // A new scope id discards the previous request's list, so the list holds one request's misses at
  // most.
  if (now != missing.scope) {
    missing.scope = now;
    missing.paths.clear();
  }
  missing.paths.push_back(path);
}

}  // namespace

// The settings' defaults are applied first (0 meaning unlimited). pradlo may then replace them
// with the account's own limits.
void GetSmsAccountMessageLimits(std::string_view account, uint32_t& per_day,
                                uint32_t& per_month) {
  per_day = LimitOf(Settings().SmsDefaultMsgLimitPerDay);
  per_month = LimitOf(Settings().SmsDefaultMsgLimitPerMonth);
  pradlo::SMSAccountMessageLimits(account, per_day, per_month);
}

// Returns false only when the user store lookup failed. A user who is not found keeps the defaults
// and still returns true.
bool GetMmsUserMessageLimits(std::string_view number, uint32_t& per_day, uint32_t& per_month) {
  per_day = LimitOf(Settings().MmsDefaultMsgLimitPerDay);
  per_month = LimitOf(Settings().MmsDefaultMsgLimitPerMonth);
  bool read = true;
  common::ApplyRecordLimits(per_day, per_month, [number, &read](uint32_t& day, uint32_t& month) {
    quibdll::MmsUserRecord record;
    const quibdll::Lookup found = quibdll::QuibLookUpUser(number, record);
    read = found != quibdll::Lookup::kFailed;
    if (found != quibdll::Lookup::kFound) return false;
    day = record.DailyLimit();
    month = record.MonthlyLimit();
    return true;
  });
  return read;
}

// There are no defaults from settings here. Only nonzero record limits replace "unlimited". An
// account without a record returns false with both limits unlimited.
bool GetVaspMessageLimits(std::string_view account, uint32_t& per_day, uint32_t& per_month) {
  per_day = common::kNoQuotaLimit;
  per_month = common::kNoQuotaLimit;
  quibdll::VaspAccountRecord record;
  if (!quibdll::VASPFindUserRecord(WithoutVaspPrefix(account), record)) return false;
  if (record.DailyLimit() != 0) per_day = record.DailyLimit();
  if (record.MonthlyLimit() != 0) per_month = record.MonthlyLimit();
  return true;
}

bool CheckMessageQuota(std::string_view account, uint32_t count, bool check_only,
                       std::string* message) {
  // localsystem is allowed without any file being touched.
  if (IsLocalSystem(account)) return true;
  const std::string dir = SmsAccountDirectory(account, "CheckMessageQuota");
  if (dir.empty()) {
    Refuse(message);
    return false;
  }
  uint32_t per_day = 0, per_month = 0;
  GetSmsAccountMessageLimits(account, per_day, per_month);
  // The counts live in a per-year quota file, named from the local date's year, inside the account
  // directory.
  return common::CheckAccountQuota(
      dir + common::QuotaFileName(common::LocalQuotaDate().year), kSmsWording, account, per_day,
      per_month, count, check_only, message,
      [account](const std::string& text) { LogQuotaError(account, text); });
}

int64_t AdjustCredit(std::string_view account, std::string* message, int64_t amount,
                     bool check_only) {
  // localsystem always reports kUnlimitedSmsCredit and is never charged.
  if (IsLocalSystem(account)) return kUnlimitedSmsCredit;
  const std::string dir = SmsAccountDirectory(account, "AdjustCredit");
  if (dir.empty()) {
    Refuse(message);
    // -1 tells the caller the account was refused.
    return -1;
  }
  return common::ChargeAccountCredit(
             dir + common::kCreditCounterName, common::CreditFormat::kThousandths, "Account ",
             account, amount, check_only, common::kCreditOpenWaitMs, message,
             [account](const std::string& text) { LogQuotaError(account, text); })
      .value_or(kUnlimitedSmsCredit);
}

int64_t AdjustCreditUnits(std::string_view account, std::string* message, int64_t count,
                          bool check_only) {
  // AdjustCredit is called with the amount CreditInUnits derives from the message count.
  return common::CreditInUnits(count, [&](int64_t amount) {
    return AdjustCredit(account, message, amount, check_only);
  });
}

bool CheckMmsMessageQuota(std::string_view account, uint32_t count, bool check_only,
                          std::string* message) {
  // kStoreFailed counts as a refusal for this boolean form.
  return CheckMmsUserQuota(account, count, check_only, message) == QuotaCheck::kAllowed;
}

QuotaCheck CheckMmsUserQuota(std::string_view account, uint32_t count, bool check_only,
                             std::string* message) {
  auto answer = [](bool allowed) { return allowed ? QuotaCheck::kAllowed : QuotaCheck::kRefused; };
  // VASP accounts take the VASP path, which both counts the quota and charges credit.
  if (IsVaspAccount(account)) return answer(CheckVaspMessageQuota(account, count, check_only, message));
  // With user statistics disabled, MMS users are allowed and nothing is counted.
  if (Settings().DisableMMSUserStats) return QuotaCheck::kAllowed;
  if (!quibdll::IsValidMmsUserKey(account)) {
    LogRefusedName("CheckMmsMessageQuota", account);
    Refuse(message);
    return QuotaCheck::kRefused;
  }
  uint32_t per_day = 0, per_month = 0;
  if (!GetMmsUserMessageLimits(account, per_day, per_month)) {
    // The user's limits are unknown: judging by the defaults could refuse
    // for good a message the user may send, or let through one it may not.
    DebugLogF("CheckMmsMessageQuota", "MMS user store failure looking up %s",
              common::PrintableText(account).c_str());
    // A check can be answered again later, so the sender is told to try later. When actually
    // counting, the message is counted with no limit instead of being refused.
    if (check_only) {
      if (message != nullptr) *message = quibdll::kTryLaterText;
      return QuotaCheck::kStoreFailed;
    }
    per_day = common::kNoQuotaLimit;
    per_month = common::kNoQuotaLimit;
  }
  // The quota file's open makes the user's directory when it is missing: it
  // is not looked for first on every message.
  return answer(common::CheckAccountQuota(
      quibdll::QuibUserQuotaFile(account, common::LocalQuotaDate().year), kMmsWording, account,
      per_day, per_month, count, check_only, message,
      [account](const std::string& text) { LogMmsQuotaError(account, text); }));
}

bool CheckVaspMessageQuota(std::string_view account, uint32_t count, bool check_only,
                           std::string* message) {
  const std::string_view name = WithoutVaspPrefix(account);
  const std::string dir = VaspDirectory("VASPIN/", name, "CheckVaspMessageQuota");
  if (dir.empty()) {
    Refuse(message);
    return false;
  }
  uint32_t per_day = 0, per_month = 0;
  GetVaspMessageLimits(name, per_day, per_month);
  const bool allowed = common::CheckAccountQuota(
      dir + common::QuotaFileName(common::LocalQuotaDate().year), kVaspWording, name, per_day,
      per_month, count, check_only, message,
      [name](const std::string& text) { LogVaspQuotaError(name, text); });
  // A message the quota refused is not taken on: nothing to charge.
  if (!allowed) return false;
  // Credit below 0 refuses. The check and the charge share the same message text and check_only
  // flag.
  return AdjustVaspCredit(name, message, count, check_only) >= 0;
}

int64_t AdjustVaspCredit(std::string_view account, std::string* message, int64_t count,
                         bool check_only) {
  const std::string_view name = WithoutVaspPrefix(account);
  // localsystem is never charged and gets kLocalSystemVaspCredit.
  if (IsLocalSystem(name)) return kLocalSystemVaspCredit;
  const std::string dir = VaspDirectory("VASPIN/", name, "AdjustVaspCredit");
  if (dir.empty()) {
    Refuse(message);
    return -1;
  }
  const std::string path = dir + common::kVaspCreditCounterName;
  // A counter already found missing in this request is not opened again.
  if (KnownMissingThisRequest(path)) return kNoVaspCounterCredit;
  common::CreditResult outcome = common::CreditResult::NotOpened;
  const std::optional<int64_t> credit = common::ChargeAccountCredit(
      path, common::CreditFormat::kWholeMessages, "VASP Account ", name, count, check_only,
      common::kQuotaOpenWaitMs, message,
      [name](const std::string& text) { LogVaspQuotaError(name, text); }, &outcome);
  // Only a missing counter is remembered. Other failures are retried on the next call.
  if (outcome == common::CreditResult::NoCounter) NoteMissingThisRequest(path);
  return credit.value_or(kNoVaspCounterCredit);
}

bool CheckVaspOutQuota(std::string_view route, uint32_t count, bool check_only) {
  // Outbound routes are never refused. A check does nothing, an invalid route name is let through
  // uncounted, and a real count is written with no limits and its result ignored.
  if (check_only) return true;
  const std::string_view name = WithoutVaspPrefix(route);
  const std::string dir = VaspDirectory("VASPOUT/", name, "CheckVaspOutQuota");
  if (dir.empty()) return true;
  const common::QuotaDate today = common::LocalQuotaDate();
  common::CheckQuotaFile(dir + common::QuotaFileName(today.year), today, common::kNoQuotaLimit,
                         common::kNoQuotaLimit, count, false, common::kQuotaOpenWaitMs);
  return true;
}

void LogQuotaError(std::string_view account, std::string_view text) {
  const std::string dir = SmsAccountDirectory(account, "LogQuotaError");
  // An alert is raised only when TakeTodaysQuotaReport grants it through the account's marker
  // file. An invalid name raises none.
  if (dir.empty() || !common::TakeTodaysQuotaReport(dir + common::kQuotaMarkerName)) return;
  LogEventAndAlert(common::kAlertWarning, text);
}

void LogMmsQuotaError(std::string_view number, std::string_view text) {
  if (!quibdll::IsValidMmsUserKey(number)) return;
  // The MMS user's marker is "<number>-QUOTA.ERR" in the user's directory. It is built only for a
  // valid key.
  const std::string marker = GetQuibUserDirectory(number) + std::string(number) + "-QUOTA.ERR";
  if (!common::TakeTodaysQuotaReport(marker)) return;
  LogEventAndAlert(common::kAlertWarning, text);
}

void LogVaspQuotaError(std::string_view account, std::string_view text) {
  // VASP accounts keep their marker in their VASPIN directory, found with or without the prefix.
  const std::string dir = VaspDirectory("VASPIN/", WithoutVaspPrefix(account), "LogVaspQuotaError");
  if (dir.empty() || !common::TakeTodaysQuotaReport(dir + common::kQuotaMarkerName)) return;
  LogEventAndAlert(common::kAlertWarning, text);
}

}  // namespace relay
