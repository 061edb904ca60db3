// Message quotas and prepaid credit of SMS accounts.
#include "gateway/accounts/quotas.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "common/quota/account_quota.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "gateway/core/alerts.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/settings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace gw {
namespace {

// Checks and charges SMS accounts' message quotas and prepaid credit against per-account files
// under the users directory. Every per-account entry point first turns the account name into a
// directory through AccountDirectory, and an empty result means the name was refused. Quota checks
// read the limits from GetQuotaLimits and count into the current year's quota file. Credit calls
// go to the account's credit counter file. TakeMessageCharge takes the quota first and then the
// credit, and gives the quota count back when the credit refuses. Refusals reach LogQuotaError
// through ReportOf, which reports at most once a day per account.
constexpr std::string_view kLocalSystem = "localsystem";
constexpr const char* kNameRefused = "Account name refused";
constexpr uint32_t kCreateCounterWaitMs = 2000;

bool IsLocalSystem(std::string_view account) {
  return common::EqualsNoCase(account, kLocalSystem);
}

// The account's directory, or empty (logged) for a name that cannot be one.
std::string AccountDirectory(std::string_view account, const char* tag) {
  // An empty return is the refusal signal that every caller tests, so no invalid name ever reaches
  // GetUsersDirectory through this path.
  if (!pradlo::IsValidAccountName(account)) {
    // Only the first 100 characters are logged, passed through PrintableText first, so a long or
    // binary name cannot flood or corrupt the debug log.
    std::string shown = common::PrintableText(account.substr(0, 100));
    DebugLogF(tag, "Refused account name \"%s\"", shown.c_str());
    return {};
  }
  return GetUsersDirectory(account);
}

constexpr common::QuotaWording kWording{"Account ", "send"};

common::QuotaReport ReportOf(std::string_view account) {
  // The callback hands each refusal text to LogQuotaError for this account, where the once-a-day
  // marker decides whether it is reported.
  return [account](const std::string& text) { LogQuotaError(account, text); };
}

}  // namespace

void GetQuotaLimits(std::string_view account, uint32_t& per_day, uint32_t& per_month) {
  const GlobalSettings& settings = Settings();
  // The global defaults are set first; SMSAccountMessageLimits may then replace them with the
  // account record's own limits, as the tests show for an account with daily limit 5.
  per_day = settings.DefaultMsgLimitPerDay;
  per_month = settings.DefaultMsgLimitPerMonth;
  pradlo::SMSAccountMessageLimits(account, per_day, per_month);
}

bool CheckMessageQuota(std::string_view account, std::string* message, uint32_t count,
                       bool check_only) {
  if (IsLocalSystem(account)) return true;
  std::string dir = AccountDirectory(account, "CheckMessageQuota");
  if (dir.empty()) {
    if (message != nullptr) *message = kNameRefused;
    return false;
  }

  uint32_t per_day = 0, per_month = 0;
  GetQuotaLimits(account, per_day, per_month);
  // The counter file is chosen by the current local year, so each year counts in a file of its
  // own.
  return common::CheckAccountQuota(dir + common::QuotaFileName(common::LocalQuotaDate().year),
                                   kWording, account, per_day, per_month, count, check_only,
                                   message, ReportOf(account));
}

bool HasCreditCounter(std::string_view account) {
  // Unlike AccountDirectory, this path refuses an invalid name without logging it and touches no
  // file.
  if (!pradlo::IsValidAccountName(account)) return false;
  return plat::FileExists(GetUsersDirectory(account) + common::kCreditCounterName);
}

int64_t AdjustCredit(std::string_view account, std::string* message, int64_t amount,
                     bool check_only) {
  if (IsLocalSystem(account)) return kUnlimitedCredit;
  std::string dir = AccountDirectory(account, "AdjustCredit");
  if (dir.empty()) {
    if (message != nullptr) *message = kNameRefused;
    return -1;
  }
  return common::ChargeAccountCredit(dir + common::kCreditCounterName,
                                     common::CreditFormat::kThousandths, "Account ", account,
                                     amount, check_only, common::kCreditOpenWaitMs, message,
                                     ReportOf(account))
      .value_or(kUnlimitedCredit);
}

int64_t AdjustCreditUnits(std::string_view account, std::string* message, int64_t units,
                          bool check_only) {
  // CreditInUnits converts whole messages to thousandths and the result back. For example, with
  // 2500 credit a charge of 2 units leaves 500, reported as 0; a negative result is reported as
  // -1.
  return common::CreditInUnits(units, [&](int64_t amount) {
    return AdjustCredit(account, message, amount, check_only);
  });
}

bool TakeMessageCharge(std::string_view account, std::string* message, uint32_t count,
                       int64_t amount) {
  common::ChargeFlushes scope;
  common::ChargeFlushes& charges = *common::ChargeFlushes::Current();
  // The number of pending charges is recorded before counting, so that Undo below removes only
  // what this call added.
  const size_t before = charges.charges();
  // A quota refusal counts nothing, so it returns without an undo.
  if (!CheckMessageQuota(account, message, count, false)) return false;
  if (AdjustCredit(account, message, amount, false) < 0) {
    charges.Undo(before);  // the count of a message the credit refused
    return false;
  }
  return true;
}

bool CreateCreditCounter(std::string_view account) {
  std::string dir = AccountDirectory(account, "CreateCreditCounter");
  if (dir.empty()) return false;
  return common::CreateCreditCounterFile(dir + common::kCreditCounterName, kCreateCounterWaitMs);
}

bool DeleteCreditCounter(std::string_view account) {
  std::string dir = AccountDirectory(account, "DeleteCreditCounter");
  if (dir.empty()) return false;
  return common::DeleteCreditCounterFile(dir + common::kCreditCounterName,
                                         common::kCreditOpenWaitMs);
}

int64_t GetRecipientCharge(common::StringList& charges, size_t i) {
  // With a missing list or an index past its end, the recipient is charged one message
  // (kCreditScale, 1000 in the tests).
  if (charges.absent() || i >= common::StringListCount(charges)) return common::kCreditScale;
  std::optional<std::string_view> entry = common::StringListGet(charges, i);
  if (!entry || entry->empty()) return common::kCreditScale;
  return common::ParseCreditValue(*entry);
}

int64_t SumRecipientCharges(common::StringList& recipients, common::StringList& charges,
                            uint32_t count) {
  int64_t total = 0;
  // The loop runs over the recipients, not the charges, so recipients without a charge entry still
  // cost one message each. Example: charges 250, empty, missing with count 2 give
  // (250+1000+1000)*2 = 4500.
  size_t n = common::StringListCount(recipients);
  for (size_t i = 0; i < n; ++i) {
    int64_t charge;
    if (__builtin_mul_overflow(GetRecipientCharge(charges, i), int64_t{count}, &charge) ||
        __builtin_add_overflow(total, charge, &total)) {
      // INT64_MAX exceeds any credit, so an overflowing total makes the charge fail instead of
      // wrapping to a small or negative sum.
      return INT64_MAX;  // beyond any credit: refused
    }
  }
  return total;
}

void LogQuotaError(std::string_view account, std::string_view text) {
  std::string dir = AccountDirectory(account, "LogQuotaError");
  if (dir.empty()) return;
  // The report happens only when TakeTodaysQuotaReport claims today's marker, so a second refusal
  // on the same day sends no further alert.
  if (!common::TakeTodaysQuotaReport(dir + common::kQuotaMarkerName)) return;
  LogEventAndAlert(common::kAlertWarning, text);
}

}  // namespace gw
