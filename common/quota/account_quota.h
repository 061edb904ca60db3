// The account-level quota and credit rules both programs apply around the
// counter files of common/queue/quota_files.h: which limits hold, the refusal
// texts, and the once-a-day report of a refusal. Each program gives its own
// directories, settings, user-store look-ups and alert sink; the gateway
// counts its SMS accounts with these, the relay its SMS accounts, MMS users
// and application providers. Safe from any thread; calls block while
// another holder has a counter file (the wait given).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/queue/quota_files.h"

namespace common {

// Today's local date, as the counters and markers reckon it.
QuotaDate LocalQuotaDate();

// The limits of an account: per_day and per_month come in as the program's
// defaults (kNoQuotaLimit when unset). Only when both are set is the
// account's record asked (find gives true and its limits when there is
// one); its non-zero limits then replace the defaults.
void ApplyRecordLimits(uint32_t& per_day, uint32_t& per_month,
                       const std::function<bool(uint32_t& day, uint32_t& month)>& find);

// How a refusal names the account: "<label><account>:  message quota
// exceeded.  Account can <verb> no more than <limit> messages per day."
// (or "per month."); label is "Account ", "MMS Account " or "VASP Account ",
// verb "send" or "generate".
struct QuotaWording {
  std::string_view label;
  std::string_view verb;
};
std::string QuotaExceededText(const QuotaWording& wording, std::string_view account,
                              uint32_t limit, bool per_day);

// Called with the text of each refusal (the program reports it once a day).
using QuotaReport = std::function<void(const std::string& text)>;

// CheckQuotaFile of path with the limits; a refusal puts its text into
// message (when given) and goes to report. True when allowed, also when the
// file cannot be opened (a counter never blocks traffic). A check only
// without limits opens the file only to create it when it is missing.
bool CheckAccountQuota(const std::string& path, const QuotaWording& wording,
                       std::string_view account, uint32_t per_day, uint32_t per_month,
                       uint32_t count, bool check_only, std::string* message,
                       const QuotaReport& report);

// AdjustCreditFile of the counter at path. The credit left (may be
// negative); nullopt when the account is not charged (no counter, or it
// cannot be opened). When the credit is short and message is given:
// "<label><account>:  credit limit exceeded." into it and to report.
// outcome, when given, receives AdjustCreditFile's result.
std::optional<int64_t> ChargeAccountCredit(const std::string& path, CreditFormat format,
                                           std::string_view label, std::string_view account,
                                           int64_t amount, bool check_only, uint32_t wait_ms,
                                           std::string* message, const QuotaReport& report,
                                           CreditResult* outcome = nullptr);

// A charge of units whole messages through adjust (which takes thousandths
// and gives the credit left in thousandths): the whole messages left, or -1
// when that is negative. units * 1000 is held at the 64-bit limits.
int64_t CreditInUnits(int64_t units, const std::function<int64_t(int64_t amount)>& adjust);

// The once-a-day report: true when the marker at path was taken today by
// this caller (TakeDailyQuotaMarker), so the caller reports the event.
bool TakeTodaysQuotaReport(const std::string& marker_path);

}  // namespace common
