// The route workers' retry policy over common's arithmetic
// (common/queue/retry_schedule.h): every key is read on every call from [QUIB],
// then from [ORVIK] when that is empty, so one policy can serve both
// programs and edits apply at once. A queue entry ages from its .MMS's
// birth time, which no rewrite of the entry changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/queue/retry_schedule.h"

namespace relay {

// [QUIB] key, else [ORVIK] key; empty when neither is set.
std::string GetRouteRetrySetting(std::string_view key);
common::RetrySettingLookup RouteRetryLookup();

bool IsRetryDue(int32_t retry_count, const common::QueueTime& last_retry);
// True when the file was born more than RetryMaxAge minutes ago (1440);
// false when its time cannot be read.
bool IsPastRetryMaxAge(const std::string& path);
int64_t GetInitialRetryTime(uint32_t failed_attempts);

// The retry limit of a route worker: [QUIB] RetryMaxAttempts, else [QUIB]
// VASPQRetryMaxAttempts, else [ORVIK] RetryMaxAttempts (each when not 0),
// else 20.
uint32_t GetRouteRetryLimit();

}  // namespace relay
