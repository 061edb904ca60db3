// Account-level quota and credit rules. See the header.
#include "common/quota/account_quota.h"

#include <cstdio>

#include "platform/file.h"
#include "platform/thread.h"

namespace common {

QuotaDate LocalQuotaDate() {
  plat::LocalTime now = plat::GetLocalTime();
  return {now.year, now.month, now.day};
}

void ApplyRecordLimits(uint32_t& per_day, uint32_t& per_month,
                       const std::function<bool(uint32_t& day, uint32_t& month)>& find) {
  // The defaults stay untouched when either of them is unlimited or no look-up is given. A record
  // limit of zero keeps that default: defaults 100/1000 and a record of 0/500 give 100/500.
  if (per_day == kNoQuotaLimit || per_month == kNoQuotaLimit || !find) return;
  uint32_t day = 0, month = 0;
  if (!find(day, month)) return;
  if (day != 0) per_day = day;
  if (month != 0) per_month = month;
}

std::string QuotaExceededText(const QuotaWording& wording, std::string_view account,
                              uint32_t limit, bool per_day) {
  // The wording after the account is formatted into a bounded buffer first. verb is passed with
  // its length because a string_view need not end in a null.
  char tail[160];
  std::snprintf(tail, sizeof tail,
                ":  message quota exceeded.  Account can %.*s no more than %d messages per %s.",
                static_cast<int>(wording.verb.size()), wording.verb.data(),
                static_cast<int>(limit), per_day ? "day" : "month");
  std::string text(wording.label);
  text += account;
  text += tail;
  return text;
}

bool CheckAccountQuota(const std::string& path, const QuotaWording& wording,
                       std::string_view account, uint32_t per_day, uint32_t per_month,
                       uint32_t count, bool check_only, std::string* message,
                       const QuotaReport& report) {
  // With no limit a check has nothing to refuse; what its open does besides
  // is to create the file (and its directories) when missing. A file that
  // is there is not opened, locked and read: one stat instead of four calls.
  if (check_only && per_day == kNoQuotaLimit && per_month == kNoQuotaLimit &&
      plat::FileSize(path) >= 0) {
    return true;
  }
  // The date is read once, so the day slot counted and the month summed belong to the same day.
  const QuotaDate today = LocalQuotaDate();
  QuotaResult result = CheckQuotaFile(path, today, per_day, per_month, count, check_only,
                                      kQuotaOpenWaitMs);
  // NotOpened lets the message through like Allowed, so a counter file held past the wait never
  // refuses traffic.
  if (result == QuotaResult::Allowed || result == QuotaResult::NotOpened) return true;
  // Every other result counts as a refusal. Only DayExceeded is worded with the day limit; any
  // other refusal names the month limit.
  const bool day = result == QuotaResult::DayExceeded;
  std::string text = QuotaExceededText(wording, account, day ? per_day : per_month, day);
  if (message != nullptr) *message = text;
  if (report) report(text);
  return false;
}

std::optional<int64_t> ChargeAccountCredit(const std::string& path, CreditFormat format,
                                           std::string_view label, std::string_view account,
                                           int64_t amount, bool check_only, uint32_t wait_ms,
                                           std::string* message, const QuotaReport& report,
                                           CreditResult* outcome) {
  int64_t remaining = 0;
  const CreditResult result = AdjustCreditFile(path, amount, check_only, wait_ms, remaining, format);
  if (outcome != nullptr) *outcome = result;
  // Only an adjusted counter gives a value. Other results give nullopt, and the result still
  // reaches the caller through outcome.
  if (result != CreditResult::Adjusted) return std::nullopt;
  // A short credit is reported only when a message buffer is given; the negative remainder is
  // returned either way.
  if (remaining < 0 && message != nullptr) {
    *message = std::string(label) + std::string(account) + ":  credit limit exceeded.";
    if (report) report(*message);
  }
  return remaining;
}

int64_t CreditInUnits(int64_t units, const std::function<int64_t(int64_t amount)>& adjust) {
  int64_t amount;
  // A product past the 64-bit range is held at INT64_MIN or INT64_MAX, following the sign of
  // units, instead of wrapping to the opposite sign.
  if (__builtin_mul_overflow(units, kCreditScale, &amount)) {
    amount = units < 0 ? INT64_MIN : INT64_MAX;
  }
  const int64_t remaining = adjust(amount);
  // Dividing the thousandths back into whole messages drops any fraction: 2500 left gives 2, and
  // any negative remainder gives −1.
  return remaining < 0 ? -1 : remaining / kCreditScale;
}

bool TakeTodaysQuotaReport(const std::string& marker_path) {
  return TakeDailyQuotaMarker(marker_path, LocalQuotaDate());
}

}  // namespace common
