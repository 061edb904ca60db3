// Outcomes of a submission attempt: accepted, failed for now, failed for good.
#include "gateway/message/queue_outcome.h"

#include <cerrno>
#include <string>
#include <vector>

#include "common/files/alert_mail.h"
#include "common/queue/queue_file_claim.h"
#include "common/queue/queue_file_writer.h"
#include "gateway/core/alerts.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/settings.h"
#include "gateway/core/statistics.h"
#include "gateway/message/connection_status.h"

namespace gw {
namespace {

// Gives "<error or ERROR> -- <connection>", shared by SMSOUT lines, accounting and LastErrorInfo.
// For example, ("", "SMPP - smsc:2775") gives "ERROR -- SMPP - smsc:2775".
std::string StatusText(std::string_view error_text, std::string_view connection) {
  std::string status(error_text.empty() ? std::string_view("ERROR") : error_text);
  status += " -- ";
  status += connection;
  return status;
}

// Empty error text logs nothing. The std::string copies give NUL-terminated text for the
// printf-style call, which string_views do not guarantee.
void LogError(std::string_view connection, std::string_view error_text) {
  if (error_text.empty()) return;
  std::string tag(connection);
  std::string text(error_text);
  DebugLogF(tag.c_str(), "Error:  %s", text.c_str());
}

void Account(const OutcomeHooks& hooks, const ClaimedMessage& message, std::string_view status,
             std::string_view smsc_message_id = {}) {
  // Both conditions must hold: a set hook and the AccountingExtended setting. A set hook alone is
  // not called.
  if (hooks.accounting && Settings().AccountingExtended) {
    hooks.accounting(message, status, smsc_message_id);
  }
}

// Deletes the file, or hands its claim to deletes for the caller to delete.
void LeaveQueue(ClaimedMessage& message, std::vector<plat::File>* deletes = nullptr) {
  // The SMSQSIZE gauge counts only files outside relay queues, so a relay file must not lower it.
  if (!message.relay_queue) SubtractStatistic(kStatSmsQSize, 1);
  if (deletes != nullptr) {
    // The claim moves into deletes, and the file stays on disk until the caller deletes that list.
    deletes->push_back(std::move(message.file));
  } else {
    common::DeleteClaimedFile(message.file);
  }
}

bool EndsWithLineBreak(std::string_view text) {
  // A lone CR counts as a line end, as it does for the loader.
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

}  // namespace

// Copies only the fields the message logs show; every other record field is left out.
SmsDetails DetailsOf(const SmsMessage& record) {
  SmsDetails details;
  details.binary = record.Binary;
  details.pid = record.PID;
  details.dcs = record.DCS;
  details.udh = record.UDH;
  details.content = record.Data;
  return details;
}

void SettleAccepted(ClaimedMessage& message, std::string_view connection,
                    std::string_view smsc_message_id, std::string_view sender_used,
                    const OutcomeHooks& hooks, std::vector<plat::File>* deletes) {
  const SmsMessage& r = message.record;
  AddLinkStatistic(connection, 1);
  AddStatistic(kStatSmsSent, 1);
  // The same status text goes to both the SMSOUT line and the accounting hook.
  std::string status = "OK -- " + std::string(connection);
  LogSmsOut(message.name, r.SubmittedBy, r.PhoneNumber, status, DetailsOf(r), r.SubmitUser,
            smsc_message_id, sender_used);
  Account(hooks, message, status, smsc_message_id);
  // Deletion comes last, so the file stays claimed through logging and accounting.
  LeaveQueue(message, deletes);
}

bool SettleTemporaryFailure(ClaimedMessage& message, std::string_view connection,
                            std::string_view error_text, int32_t new_retry_count,
                            const OutcomeHooks& hooks) {
  const SmsMessage& r = message.record;
  LogError(connection, error_text);
  // SMSRETRY counts messages on their first failure, not every retry: only a record loaded with
  // RetryCount 0 adds to it.
  if (r.RetryCount == 0) AddStatistic(kStatSmsRetry, 1);

  std::string content;
  // The whole current content is read again through the claim to build the rewrite. If that read
  // fails, the file is closed unchanged and the retry goes unrecorded.
  if (!message.file.ReadAll(content)) {
    DebugLogF("SettleTemporaryFailure", "Error %u reading %s for its retry state",
              static_cast<unsigned>(errno), message.path.c_str());
    message.file.Close();
    return false;
  }
  std::string now = GetTimeStampNow();
  // A loaded FirstAttemptTime is kept, so it marks the first failure across all retries; zero
  // means this failure is the first.
  std::string first = r.FirstAttemptTime.IsZero() ? now : FormatTimestamp(r.FirstAttemptTime);
  std::string section = FormatErrorDetail(new_retry_count, now, first, error_text, connection);

  // The usual file has its one [ErrorDetail] last: only that tail changes,
  // so the message itself is never rewritten.
  std::vector<SectionSpan> spans = FindErrorDetailSections(content);
  bool written;
  if (spans.empty()) {
    // With no section yet, the new one is appended at the current end. A last line without a line
    // end gets CR LF first, so "...Data=x" continues with "\r\n[ErrorDetail]...".
    std::string tail = EndsWithLineBreak(content) ? section : "\r\n" + section;
    written = common::RewriteClaimedFile(message.file, static_cast<int64_t>(content.size()), tail);
  } else if (spans.size() == 1 && spans.front().end == content.size()) {
    // A single section that runs to the end: the file is rewritten from that section's start with
    // the new section.
    written = common::RewriteClaimedFile(message.file, static_cast<int64_t>(spans.front().begin),
                                         section);
  } else {
    // Several sections, or one followed by other lines: the whole file is rewritten with every old
    // section removed.
    written = common::RewriteClaimedFile(message.file, 0, ReplaceErrorDetail(content, section));
  }
  // A failed write is only logged. The SMSOUT line and accounting still follow, and false is
  // returned.
  if (!written) {
    DebugLogF("SettleTemporaryFailure", "Error %u writing the retry state of %s",
              static_cast<unsigned>(errno), message.path.c_str());
  }

  std::string status = "Retry Pending - " + StatusText(error_text, connection);
  // The retry line carries no message details, submit user, SMSC id or sender.
  LogSmsOut(message.name, r.SubmittedBy, r.PhoneNumber, status, SmsDetails(), {}, {}, {});
  // Accounting gets the status without the "Retry Pending - " prefix.
  Account(hooks, message, StatusText(error_text, connection));
  message.file.Close();
  return written;
}

void SettleFinalFailure(ClaimedMessage& message, std::string_view connection,
                        std::string_view error_text, uint32_t failure_code,
                        const OutcomeHooks& hooks) {
  const SmsMessage& r = message.record;
  LogError(connection, error_text);
  std::string status = StatusText(error_text, connection);
  LogSmsOut(message.name, r.SubmittedBy, r.PhoneNumber, status, DetailsOf(r), r.SubmitUser, {},
            r.Sender);
  Account(hooks, message, status);

  std::string alert = "SMS message could not be sent to " + r.PhoneNumber + ", " +
                      std::string(error_text.empty() ? std::string_view("ERROR") : error_text);
  std::string tag(connection);
  DebugLog(tag.c_str(), alert.c_str());
  LogEventAndAlert(common::kAlertWarning, alert);

  // The .ERR copy is taken while the file is still claimed, before the receipt hook and the
  // deletion.
  SaveErrorCopy(message.file, message.path);
  // Either receipt bit (0x02 or 0x40) is enough for the hook to be called.
  if ((r.MessageFlags & (kFlagReceiptRequested | kFlagNonDelReceiptRequested)) != 0 &&
      hooks.failure_receipt) {
    hooks.failure_receipt(message, connection, failure_code);
  }
  AddStatistic(kStatSmsFailed, 1);
  // With no deletes list, a final failure always deletes the file here.
  LeaveQueue(message);
}

std::string ReplaceErrorDetail(std::string_view content, std::string_view new_section) {
  std::string out;
  size_t from = 0;
  // Each old section is skipped by copying only the text between sections. For a 120-byte content
  // with sections at 0..40 and 70..100, bytes 40..70 and 100..120 are kept.
  for (const SectionSpan& span : FindErrorDetailSections(content)) {
    out.append(content.substr(from, span.begin - from));
    from = span.end;
  }
  out.append(content.substr(from));
  if (!out.empty() && !EndsWithLineBreak(out)) out += "\r\n";
  out.append(new_section);
  return out;
}

std::string FormatErrorDetail(int32_t retry_count, std::string_view last_retry_time,
                              std::string_view first_attempt_time, std::string_view error_text,
                              std::string_view connection) {
  // OneLineValue is applied to every value taken from outside, so a CR, LF or NUL in it cannot
  // start a new key line.
  std::string section = "[ErrorDetail]\r\nRetryCount=" + std::to_string(retry_count) + "\r\n";
  section += "LastRetryTime=" + common::OneLineValue(last_retry_time) + "\r\n";
  section += "FirstAttemptTime=" + common::OneLineValue(first_attempt_time) + "\r\n";
  section += "LastErrorInfo=" +
             common::OneLineValue(StatusText(error_text, connection)) + "\r\n";
  return section;
}

}  // namespace gw
