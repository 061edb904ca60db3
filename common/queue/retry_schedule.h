// The retry arithmetic both programs share: the wait after the n-th failure,
// whether a failed message is due again, when a connection that failed to
// start may try again, and the 14-digit local times that queue files keep
// (LastRetryTime, FirstAttemptTime).
//
// Where each setting comes from is the caller's: the gateway reads a
// connection's section and then [ORVIK], the relay [QUIB] and then [ORVIK].
// A lookup is called on every use (edits apply at once) and returns the
// value as written, empty when the key is missing; a value that is not a
// number counts as 0. Reads no files itself; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace common {

// A local date and time as queue files write it; year 0 means "no time".
struct QueueTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool IsZero() const { return year == 0; }
  bool operator==(const QueueTime&) const = default;
};

// 14 decimal digits (year 4, month, day, hour, minute, second 2 each) as a
// time. A shorter text or any other character among the 14 gives
// 1 January 2000, 00:00:00 (long past: a retry depending on it is due).
QueueTime ParseTimestamp(std::string_view text);
// The time as 14 digits, "%04d%02d%02d%02d%02d%02d".
std::string FormatTimestamp(const QueueTime& time);
// The current local time as 14 digits.
std::string GetTimeStampNow();

// Conversions between a local QueueTime and seconds since the epoch.
int64_t QueueTimeToEpoch(const QueueTime& local);
QueueTime QueueTimeFromEpoch(int64_t epoch_seconds);

// The value of a retry key ("RetryDelay", ...), empty when not set.
using RetrySettingLookup = std::function<std::string(std::string_view key)>;

// The key's value as a number, def when it is empty.
int64_t RetrySettingOr(const RetrySettingLookup& lookup, std::string_view key, int64_t def);

// Seconds to wait after the n-th failure, by RetryDelay d,
// RetryDelayMultiplier m, RetryDelayAfterAttempts a and RetryDelayMax x:
// with a' = a - 1 (0 when a is 0), 0 while n <= a'; else m * (n - a') * d,
// or d when m is 0; capped at x when x is not 0.
int64_t RetryWaitSeconds(int64_t n, int64_t d, int64_t m, int64_t a, int64_t x);

// True when a message with retry_count failures, the last at last_retry
// (local time), may be tried now: always when the count is 0 or the time is
// zero; otherwise when now is at or after last_retry plus the wait of
// RetryDelay (30), RetryDelayMultiplier (1), RetryDelayAfterAttempts (2) and
// RetryDelayMax (0).
bool IsRetryDue(int32_t retry_count, const QueueTime& last_retry, const RetrySettingLookup& lookup);

// True when now is past since_epoch plus RetryMaxAge minutes (1440).
bool IsPastRetryMaxAgeSince(int64_t since_epoch, const RetrySettingLookup& lookup);

// The time (seconds since the epoch) at which a connection that failed to
// start failed_starts times in a row may try again: now for 0; without
// InitRetryDelay, now + the smaller of 20 s per failed start and
// InitRetryDelayMax (300; 0 = no bound); with it, by InitRetryDelay,
// InitRetryDelayMultiplier (1), InitRetryDelayAfterAttempts (1) and
// InitRetryDelayMax (300) as for RetryWaitSeconds.
int64_t GetInitialRetryTime(uint32_t failed_starts, const RetrySettingLookup& lookup);

}  // namespace common
