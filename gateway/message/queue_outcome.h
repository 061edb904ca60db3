// Settling the outcome of one submission attempt on a claimed queue file:
// accepted (counted, logged, deleted), failed for now (retry state written
// into the file, which stays queued) or failed for good (logged, reported,
// copied to .ERR, a failure receipt when one was asked for, deleted).
//
// The caller holds the claim (common/queue/queue_file_claim.h) from the load to
// the end of these calls; every change to the file happens through that
// claim, in place. Writes SMSOUT log lines, statistics, .ERR copies and the
// operator alert of a final failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/message_logs.h"
#include "gateway/message/queue_file.h"
#include "platform/file.h"

namespace gw {

// A claimed queue file and what was loaded from it.
struct ClaimedMessage {
  plat::File file;           // the claim
  std::string path;          // full path
  std::string name;          // file name, for logs
  bool relay_queue = false;  // lies in an MMSQ__ directory: not counted in SMSQSIZE
  SmsMessage record;
};

// Calls that belong to other parts of the gateway.
struct OutcomeHooks {
  // A final failure of a message that asked for a receipt (flag bits 0x02
  // or 0x40): inbound processing writes the rejected-receipt file. Called
  // while the file is still claimed, before it is deleted.
  std::function<void(ClaimedMessage& message, std::string_view connection,
                     uint32_t failure_code)>
      failure_receipt;
  // The "SMSOut" accounting call with the status text and, for a message
  // the SMSC accepted, the id it gave (else empty), made only when [ORVIK]
  // AccountingExtended is set.
  std::function<void(const ClaimedMessage& message, std::string_view status,
                     std::string_view smsc_message_id)>
      accounting;
};

// Failure codes of receipts for failures that are not the SMSC's.
inline constexpr uint32_t kNoRouteFailureCode = 11;
inline constexpr uint32_t kHttpSmscFailureCode = 69;
inline constexpr std::string_view kNoRouteError = "Error:  No SMSC defined to route message";

// What the message logs tell of a loaded message: its text or data, UDH,
// PID, DCS and whether it is binary.
SmsDetails DetailsOf(const SmsMessage& record);

// Accepted: adds to the connection's day counter and SMSSENT, lowers
// SMSQSIZE (not for relay queues), writes the SMSOUT line "OK -- <connection>"
// with the message and the SMSC message id and sender used, calls the
// accounting hook with that id, and deletes the file. With deletes, the file's claim is
// moved there instead, for the caller to delete together with others
// (common::DeleteClaimedFiles) before it lets the message go.
void SettleAccepted(ClaimedMessage& message, std::string_view connection,
                    std::string_view smsc_message_id, std::string_view sender_used,
                    const OutcomeHooks& hooks = {},
                    std::vector<plat::File>* deletes = nullptr);

// Failed for now: logs "Error:  <text>" when there is one, counts SMSRETRY
// on the first failure, rewrites the file's retry state (every old
// [ErrorDetail] section removed, one new one appended with RetryCount
// new_retry_count, LastRetryTime now, FirstAttemptTime kept or now, and
// LastErrorInfo "<error or ERROR> -- <connection>"), writes the SMSOUT line
// "Retry Pending - <error or ERROR> -- <connection>", calls the accounting
// hook and closes the file, which stays queued. new_retry_count is normally
// the loaded RetryCount + 1 (an HTTP SMSC holds it below the limit for
// failures to reach the server). False when the file could not be read back
// or rewritten: the retry is then unrecorded and the file left as it was.
bool SettleTemporaryFailure(ClaimedMessage& message, std::string_view connection,
                            std::string_view error_text, int32_t new_retry_count,
                            const OutcomeHooks& hooks = {});

// Failed for good: logs "Error:  <text>" when there is one, writes the
// SMSOUT line "<error or ERROR> -- <connection>", calls the accounting
// hook, logs "SMS message could not be sent to <recipient>, <error>" and
// raises it as a warning event with alert mail, saves the .ERR copy, calls
// the failure-receipt hook when a receipt was asked for, counts SMSFAILED,
// lowers SMSQSIZE (not for relay queues) and deletes the file.
void SettleFinalFailure(ClaimedMessage& message, std::string_view connection,
                        std::string_view error_text, uint32_t failure_code,
                        const OutcomeHooks& hooks = {});

// The content with every [ErrorDetail] section removed and a new one
// appended (exposed for tests). A content that does not end with a line
// break gets CR LF before the new section.
std::string ReplaceErrorDetail(std::string_view content, std::string_view new_section);
// The [ErrorDetail] section text of a failure. CR, LF and NUL in the error
// text and connection are dropped so they cannot add keys.
std::string FormatErrorDetail(int32_t retry_count, std::string_view last_retry_time,
                              std::string_view first_attempt_time, std::string_view error_text,
                              std::string_view connection);

}  // namespace gw
