// The branch table and the outcomes every branch reports through.
#include "relay/routes/route_branches.h"

#include <array>
#include <atomic>

#include "libs/pradlo/pradlo.h"
#include "relay/core/counters.h"
#include "relay/core/transaction_log.h"
#include "relay/mms/message_types.h"
#include "relay/notify/delivery_reports.h"
#include "relay/routes/route_accounting.h"

namespace relay {
namespace {

// BoundedError keeps at most this many characters.
constexpr size_t kMaxLastError = 499;
// The size logged for a dropped report, in place of the message's size.
constexpr uint32_t kDroppedReportSize = 16;

// One atomic slot per protocol value below kCount, value-initialised to null, so a protocol that
// was never set reads as having no function.
std::array<std::atomic<RouteBatchFn>, static_cast<size_t>(RouteProtocol::kCount)> g_batch{};
std::array<std::atomic<RouteCloseFn>, static_cast<size_t>(RouteProtocol::kCount)> g_close{};

// The source column of every transaction line.
std::string Source(const RouteWorkerState& state) { return "VASP:" + state.route; }

// The recipient's INI key is deleted first, then the recipient is marked; finished is grown with
// false up to the recipients' count, so it may be shorter before its first use.
void FinishRecipient(RouteMessage& message, size_t i) {
  pradlo::IniDeleteKey(message.ini_path, "Recipients", message.keys[i]);
  if (message.finished.size() < message.recipients.size()) {
    message.finished.resize(message.recipients.size(), false);
  }
  message.finished[i] = true;
}

// An index past finished's size counts as not finished.
bool IsFinished(const RouteMessage& message, size_t i) {
  return i < message.finished.size() && message.finished[i];
}

// Sizes above the 32-bit range are clamped rather than wrapped; for example, 5000000000 is logged
// as 4294967295.
uint32_t Size32(size_t size) { return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size); }

}  // namespace

// A value outside the listed protocols gives an empty name.
const char* RouteProtocolName(RouteProtocol protocol) {
  switch (protocol) {
    case RouteProtocol::MM7: return "MM7";
    case RouteProtocol::MM4: return "MM4";
    case RouteProtocol::MM1: return "MM1";
    case RouteProtocol::EAIF: return "EAIF";
    case RouteProtocol::EricssonMM7: return "EricssonMM7";
    case RouteProtocol::LogicaCMG: return "LogicaCMG";
    case RouteProtocol::PHPMultipartPost: return "PHPMultipartPost";
    case RouteProtocol::AnnyWay: return "AnnyWay";
    default: return "";
  }
}

// An index at or past the table's size, kCount included, is ignored.
void SetRouteBranch(RouteProtocol protocol, RouteBranch branch) {
  size_t i = static_cast<size_t>(protocol);
  if (i >= g_batch.size()) return;
  g_batch[i] = branch.batch;
  g_close[i] = branch.close;
}

// An out-of-range protocol yields a branch with both functions null.
RouteBranch GetRouteBranch(RouteProtocol protocol) {
  size_t i = static_cast<size_t>(protocol);
  if (i >= g_batch.size()) return {};
  return RouteBranch{g_batch[i].load(), g_close[i].load()};
}

const char* RouteEventName(uint8_t message_type) {
  if (message_type == kMmsDeliveryInd) return "MMSOUT-DeliveryReport";
  if (message_type == kMmsReadRecInd || message_type == kMmsReadOrigInd) return "MMSOUT-ReadReport";
  return "MMSOUT";
}

// Stops at the first byte below 32, at DEL, or after 499 bytes, whichever comes first;
// "timeout\r\nmore" keeps "timeout". Bytes of 0x80 and above are kept, so a UTF-8 character can be
// split at the limit.
std::string BoundedError(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && end < kMaxLastError && static_cast<unsigned char>(text[end]) >= 32 &&
         text[end] != 0x7F) {
    ++end;
  }
  return std::string(text.substr(0, end));
}

void RouteBatchSucceeded(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch,
                         std::string_view event, size_t size) {
  // Only the plain "MMSOUT" event is accounted; report events are logged and finished but not
  // accounted.
  bool submission = event == std::string_view("MMSOUT");
  size_t count = 0;
  // Every recipient in range is logged and finished again, even one already finished;
  // RouteBatchFailed skips those.
  for (size_t i = batch.first; i < batch.end && i < message.recipients.size(); ++i) {
    LogQuibTransaction(event, Source(state), message.sender, message.recipients[i], "OK",
                       message.file_name, Size32(size));
    FinishRecipient(message, i);
    if (submission) {
      RouteAccountingOut(message.sender, message.recipients[i], message.message_id, size, state.route);
    }
    ++count;
  }
  // Quota and statistics take the number of recipients actually in range, which can be less than
  // end minus first.
  RouteCheckVaspOutQuota(state.route, count);
  AddTrafficStatistic(kMmsOutVasp, static_cast<uint32_t>(count));
  AddLinkStatistic(state.route, static_cast<uint32_t>(count));
  // Progress is counted once per batch, not per recipient.
  ++state.progress_count;
  state.retry_errors = 0;
}

void FailRouteRecipient(RouteWorkerState& state, RouteMessage& message, size_t i, std::string_view text,
                        size_t size, std::string_view status_text) {
  // No reject report is written about a message that is itself a report.
  if (!IsMMSReportType(message.type)) {
    DeliveryReportMail report;
    report.report_recipient = message.sender;
    report.recipient = message.recipients[i] + "/TYPE=PLMN";
    report.message_id = message.message_id;
    report.subject = message.subject;
    // The report goes to the application the message named for its
    // replies, and names the message's own application as the one to answer.
    report.applic_id = message.reply_applic_id;
    report.reply_applic_id = message.applic_id;
    report.status = "Rejected";
    // The status text is capped at 1023 characters.
    report.status_text = std::string(status_text.substr(0, 1023));
    report.status_first = true;
    WriteDeliveryReportMail(report);
  }
  FinishRecipient(message, i);
  // The event follows the message type, so a failed report is logged under its report event, not
  // under "MMSOUT".
  LogQuibTransaction(RouteEventName(message.type), Source(state), message.sender, message.recipients[i], text,
                     message.file_name, Size32(size));
  RouteAccountingOutFailed(message.sender, message.recipients[i], message.message_id, state.route);
}

void RouteBatchFailed(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch,
                      std::string_view error, size_t size, std::string_view status_text) {
  for (size_t i = batch.first; i < batch.end && i < message.recipients.size(); ++i) {
    // Skipping finished recipients keeps one that was already settled, for example by an earlier
    // FailRouteRecipient, from getting a second report and log line.
    if (!IsFinished(message, i)) FailRouteRecipient(state, message, i, error, size, status_text);
  }
  ++state.progress_count;
  state.retry_errors = 0;
  // The failure is final, so no error is left for a retry to show.
  state.last_error.clear();
}

// RetryErrors counts failures after the peer was reached, so the connection error count starts
// over.
void RouteTemporaryFailure(RouteWorkerState& state, std::string_view error) {
  state.last_error = BoundedError(error);
  ++state.retry_errors;
  state.connect_errors = 0;
}

// RetryErrors is left as it is; only the connection count and the message's connect_failed change.
void RouteConnectionFailure(RouteWorkerState& state, std::string_view error) {
  state.last_error = BoundedError(error);
  ++state.connect_errors;
  state.connect_failed = true;
}

// Acts only when the message is a report and the route disables reports; otherwise returns false
// and the branch goes on.
bool DropReportIfDisabled(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch) {
  if (!IsMMSReportType(message.type) || !state.config.disable_delivery_report) return false;
  for (size_t i = batch.first; i < batch.end && i < message.recipients.size(); ++i) {
    FinishRecipient(message, i);
    LogQuibTransaction(RouteEventName(message.type), Source(state), message.sender,
                       message.recipients[i], "FAILED", message.file_name, kDroppedReportSize);
    // Unlike the other outcomes, progress is counted once per dropped recipient.
    ++state.progress_count;
  }
  return true;
}

}  // namespace relay
