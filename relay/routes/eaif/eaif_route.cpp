// The EAIF branch of the route workers.
#include "relay/routes/eaif/eaif_route.h"

#include <cstdio>
#include <span>

#include "common/runtime/http_response.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/debug_log.h"
#include "relay/core/settings.h"
#include "relay/core/unique_names.h"
#include "relay/mms/message_types.h"
#include "relay/mms/send_req_fields.h"
#include "relay/routes/route_branches.h"
#include "relay/routes/route_http.h"
#include "relay/routes/route_outcomes.h"

namespace relay {
namespace {

// Tag for every debug line of this route.
constexpr char kTag[] = "ThreadProcessVASPQ";
// Bound that BuildEaifHead keeps the head under while it adds to-lines.
constexpr size_t kMaxHead = 8192;
constexpr char kMmsType[] = "application/vnd.wap.mms-message";

// A value from the message or the entry, up to its first control character,
// so that it stays inside its header line.
std::string HeaderValue(std::string_view text) { return std::string(CutAtControl(text)); }

// The id is written as eight uppercase hex digits (0xABCDEF01 gives "ABCDEF01") in the MMS
// Transaction-ID field, 0x98.
void AppendTransactionId(uint32_t transaction_id, std::vector<uint8_t>& out) {
  char id[16];
  std::snprintf(id, sizeof id, "%08X", transaction_id);
  AppendTextField(0x98, id, out);
}

}  // namespace

std::vector<uint8_t> BuildEaifMessagePdu(const RouteMessage& message, const RouteBatch& batch,
                                         uint32_t transaction_id, std::string_view sender,
                                         bool enable_read_receipt, bool* report_asked) {
  std::span<const uint8_t> pdu(message.pdu);
  // Message-Type m-send-req, then Transaction-ID, then MMS-Version 1.0 (0x8D 0x90): MMS
  // encapsulation requires these three first, in this order.
  std::vector<uint8_t> out{0x8C, 0x80};
  out.reserve(pdu.size() + 256);
  AppendTransactionId(transaction_id, out);
  out.insert(out.end(), {0x8D, 0x90});
  AppendFromField(sender, out);
  // Only the batch's recipients get a To field; an end past the list stops at its last entry.
  for (size_t i = batch.first; i < batch.end && i < message.recipients.size(); ++i) {
    AppendTextField(0x97, WithPlmnType(message.recipients[i]), out);
  }
  std::vector<uint8_t> subject;
  // A copied Subject of two bytes or fewer, such as a code byte and a lone terminator, is left
  // out.
  if (CopyMmsField(pdu, 0x96, subject) && subject.size() > 2) out.insert(out.end(), subject.begin(), subject.end());
  // Class, Expiry, Delivery-Time, Priority and Delivery-Report are copied in this order; a field
  // the queued PDU lacks is simply absent.
  for (uint8_t field : {0x8A, 0x88, 0x87, 0x8F, 0x86}) CopyMmsField(pdu, field, out);
  // Only a Delivery-Report value of 0x80 (Yes) counts as a request for a report.
  if (report_asked != nullptr) *report_asked = MmsShortFieldValue(pdu, 0x86) == 0x80;
  if (enable_read_receipt) CopyMmsField(pdu, 0x90, out);
  // Content-Type and body come last, since MMS encapsulation places the body after the headers.
  AppendContentTypeAndBody(pdu, out);
  return out;
}

std::vector<uint8_t> BuildEaifDeliveryReportPdu(const RouteMessage& message, uint32_t transaction_id) {
  std::span<const uint8_t> pdu(message.pdu);
  // m-delivery-ind 1.0. The Message-ID and To come from the queue entry, not from the queued PDU's
  // own fields.
  std::vector<uint8_t> out{0x8C, 0x86};
  AppendTransactionId(transaction_id, out);
  out.insert(out.end(), {0x8D, 0x90});
  AppendTextField(0x8B, message.message_id, out);
  AppendTextField(0x97, message.sender, out);
  CopyMmsField(pdu, 0x85, out);
  // Without an X-Mms-Status field, 0x81 (Retrieved) is written.
  if (!CopyMmsField(pdu, 0x95, out)) out.insert(out.end(), {0x95, 0x81});
  return out;
}

std::string BuildEaifHead(const EaifHeadInput& in) {
  // authorization is a whole line or empty, so it follows the request line directly.
  std::string head = "POST /" + in.path + " HTTP/1.1\r\n" + in.authorization;
  head += "Host: " + in.host_port + "\r\n";
  head += "Content-Length: " + std::to_string(in.content_length) + "\r\n";
  head += std::string("Content-Type: ") + kMmsType + "\r\n";
  if (!in.keep_alive) head += "Connection: close\r\n";
  // The identity lines go into every DeliveryReport, and into a MultiMediaMessage only with
  // mm7DeliverReq.
  bool identity = in.delivery_report || in.deliver_headers;
  if (!in.delivery_report && in.reverse_charging) head += "x-nokia-quib-charged-party: Recipient\r\n";
  if (identity) {
    head += "x-nokia-quib-version: 2.0\r\n";
    head += in.delivery_report ? "x-nokia-quib-message-type: DeliveryReport\r\n"
                               : "x-nokia-quib-message-type: MultiMediaMessage\r\n";
    std::string from = HeaderValue(in.from);
    // From and message-id lines are dropped when they are empty after the cut; a to-line is
    // written even with an empty value.
    if (!from.empty()) head += "x-nokia-quib-from: " + from + "\r\n";
    std::string id = HeaderValue(in.message_id);
    if (!id.empty()) head += "x-nokia-quib-message-id: " + id + "\r\n";
    for (const std::string& to : in.to) {
      std::string line = "x-nokia-quib-to: " + HeaderValue(to) + "\r\n";
      // Each line is added only when the head, the line and one more byte stay under kMaxHead. The
      // loop doesn't stop at the first refusal, so a later, shorter line may still fit. extra and
      // the blank line can still carry the total past 8,192.
      if (head.size() + line.size() + 1 < kMaxHead) head += line;
    }
  }
  head += in.extra;
  head += "\r\n";
  return head;
}

EaifJudgement JudgeEaifResponse(std::string_view response, bool delivery_report_form) {
  EaifJudgement j;
  if (response.empty()) {
    j.error = "EAIF - timeout waiting for response from server";
    return j;
  }
  // close_after is set before the status is checked, so an unknown or rejecting answer can also
  // end the connection.
  j.close_after = HttpCloseAfter(response);
  const std::string status = HttpStatusRest(response);
  // The status is the rest of the status line, such as "404 Not Found". Anything not starting with
  // '2' or '4' (1xx, 3xx, 5xx or none) keeps the default Temporary verdict and is retried.
  if (status.empty() || (status[0] != '2' && status[0] != '4')) {
    j.error = BoundedError("EAIF - got unknown response " + status);
    return j;
  }
  if (status[0] == '4') {
    // Every 4xx is final, a refused password included.
    j.verdict = EaifVerdict::Rejected;
    j.error = BoundedError("FAILED -- EAIF - Message rejected by QUIB, Error=" + status);
    return j;
  }
  j.notes.push_back("EAIF - got http ok response");
  j.verdict = EaifVerdict::Delivered;
  const MmsAnswer answer = ReadMmsAnswer(response);
  // The answer's kind decides where the peer id comes from. A missing id only adds a note, except
  // for a MultiMediaMessage answer of another content type with no id header, which is rejected.
  switch (answer.type) {
    case MmsAnswerType::None:
      j.peer_id = answer.header_id;
      if (answer.header_id.empty()) {
        j.notes.push_back(answer.version_header ? "EAIF - no message id in response (warning only)"
                                                : "EAIF - no message id in response (warning)");
      }
      break;
    case MmsAnswerType::Other:
      j.peer_id = answer.header_id;
      if (answer.header_id.empty() && !delivery_report_form) {
        j.verdict = EaifVerdict::Rejected;
        j.error = "FAILED -- EAIF - invalid content type in response or no message-id";
      }
      break;
    case MmsAnswerType::Mms:
      if (!answer.conf.has_message_type) j.notes.push_back("EAIF - no message type");
      if (!answer.conf.has_transaction_id) j.notes.push_back("EAIF - no transaction id");
      j.peer_id = answer.conf.message_id;
      if (j.peer_id.empty()) j.notes.push_back("EAIF - no message id in response");
      break;
  }
  return j;
}

void SendEaifBatch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server) {
  const RelaySettings& settings = Settings();
  // A delivery-ind is sent as a DeliveryReport only with RouteEAIFDeliveryReport. Otherwise
  // DropUncarriedReport may end the batch here.
  const bool report_form = message.type == kMmsDeliveryInd && settings.RouteEAIFDeliveryReport;
  if (!report_form && DropUncarriedReport(state, message, batch)) return;
  const VaspRouteConfig& config = state.config;

  // The subject of "Rejected" reports; no application ids.
  message.subject = RouteSubjectText(config, message);
  message.applic_id.clear();
  message.reply_applic_id.clear();
  EaifHeadInput head;
  bool report_asked = false;
  std::vector<uint8_t> request;
  if (report_form) {
    request = BuildEaifDeliveryReportPdu(message, NextRandomId());
    head.from = message.sender;
  } else {
    // The same address is the PDU's From and the x-nokia-quib-from line.
    head.from = RouteSenderAddress(config, message.sender);
    request = BuildEaifMessagePdu(message, batch, NextRandomId(), head.from, settings.EnableReadReceipt,
                                  &report_asked);
    // These [VASP] values are read from the route's INI file for each batch.
    head.reverse_charging = pradlo::IniValueIsTrue(pradlo::IniGetString(config.ini_path, "VASP", "ReverseCharging"));
    head.deliver_headers = pradlo::IniValueIsTrue(pradlo::IniGetString(config.ini_path, "VASP", "mm7DeliverReq"));
  }
  const RouteHttpTarget target = SplitRouteServer(server, config.tls);
  head.delivery_report = report_form;
  head.path = target.path;
  head.host_port = target.host_port;
  head.authorization = BasicAuthorizationLine(config.user_name, config.password);
  head.extra = RouteExtraHeaderLine(config);
  head.content_length = request.size();
  head.keep_alive = config.use_keep_alive;
  head.message_id = message.message_id;
  // The to-lines cover the same recipients as the PDU's To fields.
  for (size_t i = batch.first; i < batch.end && i < message.recipients.size(); ++i) {
    head.to.push_back(WithPlmnType(message.recipients[i]));
  }

  // A kept connection is reused when possible; otherwise a new one is opened, and a failure ends
  // the batch through RouteConnectionFailure.
  if (!RouteHttpReuse(state, kTag)) {
    std::string error;
    if (RouteHttpConnect(state, target, "EAIF - ", kTag, error) != RouteConnectResult::Ok) {
      RouteConnectionFailure(state, error);
      return;
    }
  }
  state.connect_errors = 0;
  const std::string text = BuildEaifHead(head);
  DebugLog(kTag, text.c_str());
  std::string_view body(reinterpret_cast<const char*>(request.data()), request.size());
  if (!RouteHttpSend(state, text, body)) {
    // The kept connection is closed, so a half-sent request's socket is not reused.
    common::CloseKeepAlive(state.connection);
    RouteConnectionFailure(state, "EAIF - general socket error");
    DebugLog(kTag, state.last_error.c_str());
    return;
  }
  std::string response;
  // response stays empty when nothing arrives within http_timeout; JudgeEaifResponse treats that
  // as a timeout.
  RouteHttpWait(state, response, config.http_timeout);
  EaifJudgement j = JudgeEaifResponse(response, report_form);
  state.close_after_request = j.close_after;
  for (const std::string& note : j.notes) DebugLog(kTag, note.c_str());
  if (!response.empty()) {
    // An answer proves a kept connection alive: its outcome stands.
    state.reused_connection = false;
  }
  switch (j.verdict) {
    case EaifVerdict::Temporary:
      RouteTemporaryFailure(state, j.error);
      DebugLog(kTag, state.last_error.c_str());
      if (!response.empty()) DebugLog(kTag, response.c_str());
      break;
    case EaifVerdict::Delivered:
      // Only a MultiMediaMessage records the peer's id, together with whether a delivery report
      // was asked for.
      if (!report_form) RecordRoutePeerId(j.peer_id, message, report_asked);
      RouteBatchSucceeded(state, message, batch, "MMSOUT", request.size());
      break;
    case EaifVerdict::Rejected:
      DebugLog(kTag, j.error.c_str());
      RouteBatchFailed(state, message, batch, j.error, request.size(), "Message Rejected by QUIB");
      break;
  }
  // Without an answer the connection is not trusted again: a late answer
  // would be read as the next request's.
  RouteHttpFinish(state, config.use_keep_alive && !state.close_after_request && !response.empty());
}

}  // namespace relay
