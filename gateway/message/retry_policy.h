// Retry policy: when a message that failed may be tried again, when a
// failure is final, and how long a connection waits after a failed start.
//
// Each setting is looked up in the connection's own section of ORVIK.INI
// (FormatLinkName of its name) and, when missing or empty there, in [ORVIK];
// reads go through pradlo's cache. A value that is not a number counts as 0.
// The retry state itself ([ErrorDetail] RetryCount, LastRetryTime) is kept
// in the queue file (queue_file.h, queue_outcome.h). Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/message/queue_file.h"
#include "platform/file.h"

namespace gw {

inline constexpr int32_t kDefaultRetryMaxAttempts = 20;

// The setting key of the connection's section, else of [ORVIK] (connection
// may be empty: [ORVIK] only). Empty when missing in both.
std::string GetRetrySetting(std::string_view connection, std::string_view key);

// The arithmetic itself is common's (common/queue/retry_schedule.h).
using common::RetryWaitSeconds;

// True when a message with retry_count failures, the last at last_retry
// (local time), may be tried now: always when the count is 0 or the time is
// zero; otherwise when now is at or after last_retry plus the wait of
// RetryDelay (30), RetryDelayMultiplier (1), RetryDelayAfterAttempts (2) and
// RetryDelayMax (0).
bool IsRetryDue(int32_t retry_count, const QueueTime& last_retry, std::string_view connection);

// RetryMaxAttempts, default 20.
int32_t GetRetryMaxAttempts(std::string_view connection);

// True when a message has been queued longer than RetryMaxAge minutes
// (default 1440). Its age runs from the earlier of the file's last change
// and first_attempt (when not zero): a file rewritten by a retry keeps the
// time of its first failed attempt in [ErrorDetail] FirstAttemptTime, since
// Linux keeps no creation time we can rely on. False when the file's time
// cannot be read.
bool IsPastRetryMaxAge(const plat::File& file, std::string_view connection,
                       const QueueTime& first_attempt = {});

// True when minutes is 0, time is zero, or now (local) is at or after time
// plus minutes. Used by inbound processing.
bool IsDelayElapsed(uint32_t minutes, const QueueTime& time);

// The time (seconds since the epoch) at which a connection that failed to
// start failed_starts times in a row may try again: now for 0; without
// InitRetryDelay, now + the smaller of 20 s per failed start and
// InitRetryDelayMax (300; 0 = no bound); with it, by InitRetryDelay,
// InitRetryDelayMultiplier (1), InitRetryDelayAfterAttempts (1) and
// InitRetryDelayMax (300) as for RetryWaitSeconds.
int64_t GetInitialRetryTime(uint32_t failed_starts, std::string_view connection);

// Reject lists of [ORVIK] (SMPPRejectErrorCodes, UCPRejectErrorCodes,
// CIMDRejectErrorCodes): a code in the list fails a message for good.
// Entries are separated by commas or semicolons. SMPP codes are compared as
// "%X" with an entry that may begin with "0x" and have leading zeros; UCP and
// CIMD codes as "%u" with the entry as written. "All" matches every code
// but the link's own -1 to -3 and, for SMPP, 0x14 and 0x58 (message queue
// full and throttling are never final).
bool IsSMPPRejectErrorCode(int64_t code);
bool IsUCPRejectErrorCode(int64_t code);
bool IsCIMDRejectErrorCode(int64_t code);
// The list matching itself (exposed for tests).
bool IsRejectCodeInList(std::string_view list, int64_t code, bool smpp);

// True when a message that has failed retry_count times before this failure
// has used up its attempts: max_attempts < retry_count + 1.
bool IsRetryCountExhausted(int32_t retry_count, int32_t max_attempts);

// The SMPP decision after a failed submission with command status status:
// final when the status is a reject code or the message is past its age;
// otherwise 0x58 (throttling) and 0x14 (message queue full) are never final,
// 0x0A, 0x0B and 0x66 are final at once, and any other status is final when
// the attempts are used up. status may also be one of the link's own failure
// codes (-1 to -3), which "All" never rejects.
bool IsFinalSmppFailure(int64_t status, int32_t retry_count, int32_t max_attempts,
                        bool past_max_age);

}  // namespace gw
