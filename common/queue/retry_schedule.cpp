// The retry arithmetic both programs share.
#include "common/queue/retry_schedule.h"

#include <cstdio>

#include "common/strings/dates.h"
#include "common/strings/strings.h"
#include "platform/thread.h"

namespace common {

// Only the first 14 characters must be digits, and any text after them is ignored. The fields are
// taken as written: "20241231235958" gives year 2024 from characters 0 to 3, then month 12, day
// 31, 23:59:58.
QueueTime ParseTimestamp(std::string_view text) {
  QueueTime fallback{2000, 1, 1, 0, 0, 0};
  if (text.size() < 14) return fallback;
  for (size_t i = 0; i < 14; ++i) {
    if (text[i] < '0' || text[i] > '9') return fallback;
  }
  // Reads count digits from pos as a decimal number, e.g. number(8, 2) over "...23..." gives 23.
  // The loop above has already checked that every character it reads is a digit.
  auto number = [&](size_t pos, size_t count) {
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  return QueueTime{number(0, 4), number(4, 2), number(6, 2),
                   number(8, 2), number(10, 2), number(12, 2)};
}

std::string FormatTimestamp(const QueueTime& time) {
  // A field wider than its width, such as a five-digit year, makes the text longer than 14 digits;
  // snprintf truncates at 40 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return text;
}

std::string GetTimeStampNow() { return FormatTimestamp(QueueTimeFromEpoch(plat::NowEpochSeconds())); }

int64_t QueueTimeToEpoch(const QueueTime& local) {
  CalendarTime c;
  c.year = local.year;
  c.month = local.month;
  c.day = local.day;
  c.hour = local.hour;
  c.minute = local.minute;
  c.second = local.second;
  return EpochFromLocal(c);
}

QueueTime QueueTimeFromEpoch(int64_t epoch_seconds) {
  CalendarTime c = LocalFromEpoch(epoch_seconds);
  return QueueTime{c.year, c.month, c.day, c.hour, c.minute, c.second};
}

// Only an empty value falls back to def. A value that is set to "0" is 0, not the default.
int64_t RetrySettingOr(const RetrySettingLookup& lookup, std::string_view key, int64_t def) {
  std::string value = lookup(key);
  return value.empty() ? def : DecimalValue(value);
}

// Example with n=4, d=30, m=1, a=2, x=0: one free attempt, so the wait is 1*(4-1)*30 = 90. With
// x=120 it stays 90, and at n=6 the 150 is capped at 120. An a of 0 behaves like 1.
int64_t RetryWaitSeconds(int64_t n, int64_t d, int64_t m, int64_t a, int64_t x) {
  int64_t free_attempts = a != 0 ? a - 1 : 0;
  if (n <= free_attempts) return 0;
  int64_t wait = m == 0 ? d : m * (n - free_attempts) * d;
  if (x != 0 && wait > x) wait = x;
  return wait;
}

bool IsRetryDue(int32_t retry_count, const QueueTime& last_retry, const RetrySettingLookup& lookup) {
  // A first failure or a missing time makes the message due without reading any setting.
  if (retry_count == 0 || last_retry.IsZero()) return true;
  int64_t wait = RetryWaitSeconds(retry_count, RetrySettingOr(lookup, "RetryDelay", 30),
                                  RetrySettingOr(lookup, "RetryDelayMultiplier", 1),
                                  RetrySettingOr(lookup, "RetryDelayAfterAttempts", 2),
                                  RetrySettingOr(lookup, "RetryDelayMax", 0));
  // last_retry is a local time, so it is converted to epoch seconds before it is compared with the
  // clock.
  return plat::NowEpochSeconds() >= QueueTimeToEpoch(last_retry) + wait;
}

bool IsPastRetryMaxAgeSince(int64_t since_epoch, const RetrySettingLookup& lookup) {
  int64_t max_age_minutes = RetrySettingOr(lookup, "RetryMaxAge", 1440);
  // Not yet past at exactly since_epoch plus RetryMaxAge*60.
  return since_epoch + max_age_minutes * 60 < plat::NowEpochSeconds();
}

int64_t GetInitialRetryTime(uint32_t failed_starts, const RetrySettingLookup& lookup) {
  int64_t now = plat::NowEpochSeconds();
  if (failed_starts == 0) return now;
  // Read before the branch because both schedules cap by it.
  int64_t max = RetrySettingOr(lookup, "InitRetryDelayMax", 300);
  std::string delay = lookup("InitRetryDelay");
  if (delay.empty()) {
    // InitRetryDelayMax 0 is no bound here as well: a bound of 0 would
    // reconnect to a dead peer without a pause.
    int64_t wait = 20 * int64_t{failed_starts};
    if (max != 0 && wait > max) wait = max;
    return now + wait;
  }
  // Here InitRetryDelayAfterAttempts defaults to 1, so there are no free attempts and even the
  // first failed start waits InitRetryDelay.
  return now + RetryWaitSeconds(failed_starts, DecimalValue(delay),
                                RetrySettingOr(lookup, "InitRetryDelayMultiplier", 1),
                                RetrySettingOr(lookup, "InitRetryDelayAfterAttempts", 1), max);
}

}  // namespace common
