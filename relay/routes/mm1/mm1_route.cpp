// The MM1 branch of the route workers.
#include "relay/routes/mm1/mm1_route.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <span>

#include "common/runtime/http_response.h"
#include "common/runtime/library_binding.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/debug_log.h"
#include "relay/core/settings.h"
#include "relay/core/unique_names.h"
#include "relay/mms/send_req_fields.h"
#include "relay/routes/mm1/mm1_gateway.h"
#include "relay/routes/route_branches.h"
#include "relay/routes/route_http.h"
#include "relay/routes/route_outcomes.h"

namespace relay {
namespace {

constexpr char kTag[] = "ThreadProcessVASPQ";
// Limit on the length of the application id texts read from the PDU.
constexpr size_t kMaxApplicId = 99;
// The header field octets for the To, Cc and Bcc address fields and for the two report requests.
constexpr uint8_t kTo = 0x97;
constexpr uint8_t kCc = 0x82;
constexpr uint8_t kBcc = 0x81;
constexpr uint8_t kDeliveryReport = 0x86;
constexpr uint8_t kReadReport = 0x90;
constexpr char kMmsType[] = "application/vnd.wap.mms-message";
constexpr int kSendConf = 0x81;  // X-Mms-Message-Type of an m-send-conf

// The field a recipient goes in: Bcc with ForceBCC; else To or Cc as the
// message's own header lists it (suffixes aside), Bcc when it lists it in
// neither.
uint8_t RecipientField(const RouteMessage& message, std::string_view address, bool force_bcc) {
  // Header lines count only when they start with "TO:" or "CC:" in any case; spaces after the
  // prefix are skipped and both sides are compared without suffixes, ignoring case. A line "To:
  // +15551234/TYPE=PLMN" puts "+15551234" in To; a To match wins over a Cc one.
  if (force_bcc) return kBcc;
  address = WithoutTypeSuffix(address);
  auto listed = [&](std::string_view kind) {
    for (const std::string& line : message.header_recipients) {
      if (!common::StartsWithNoCase(line, kind)) continue;
      std::string_view entry = std::string_view(line).substr(common::SkipSpaces(line, kind.size()));
      if (common::EqualsNoCase(WithoutTypeSuffix(entry), address)) return true;
    }
    return false;
  };
  if (listed("TO:")) return kTo;
  if (listed("CC:")) return kCc;
  return kBcc;
}

// Without libvadrin.so the WAP-gateway settings are noted once per route
// and requests go direct.
void NoteGatewaySettings(const RouteWorkerState& state) {
  // Routes with no gateway or dial-up key set have nothing to note.
  const VaspRouteConfig& c = state.config;
  if (c.wap_gateway_ip.empty() && c.dial_up_profile.empty() && c.use_modem.empty() && c.apn.empty() &&
      c.apn_login.empty() && c.apn_pass.empty()) {
    return;
  }
  // The set is shared by every route worker, so the mutex guards it; only the first insert of a
  // route name logs, and the logging itself runs after the lock is released.
  static std::mutex lock;
  static std::set<std::string> noted;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!noted.insert(state.route).second) return;
  }
  DebugLogF(kTag,
            "MM1 route %s: the WAP-gateway road is not available without libvadrin.so; WAPGatewayIP, "
            "DialUpProfile, UseModem, APN, APNLogin and APNPass are ignored and requests go direct",
            state.route.c_str());
}

// The direct road: one request a connection. False on a connection failure
// (recorded).
bool PostMm1Direct(RouteWorkerState& state, const std::string& server, const std::vector<uint8_t>& request,
                   std::string& response);
// Reads the answer of either road and applies the outcome to the batch.
void JudgeMm1Answer(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch,
                    const std::string& response, bool through_gateway, bool report_asked, size_t request_size);

}  // namespace

std::vector<uint8_t> BuildMm1SendReq(const RouteMessage& message, const RouteBatch& batch,
                                     const Mm1PduInput& input, bool* report_asked) {
  // Writes a new header in a fixed order: the two leading octets, the transaction id, the version
  // octet, From, one address field per batch recipient, the subject, then fields copied from the
  // original PDU, and the content type and body last.
  std::span<const uint8_t> pdu(message.pdu);
  std::vector<uint8_t> out;
  out.reserve(pdu.size() + 256);
  out.insert(out.end(), {0x8C, 0x80});
  char id[16];
  // The id is written as at least eight zero-padded upper-case hex digits: 0x1A2B gives
  // "00001A2B".
  std::snprintf(id, sizeof id, "%08X", input.transaction_id);
  AppendTextField(0x98, id, out);
  out.insert(out.end(), {0x8D, input.version});
  AppendFromField(input.sender, out);
  for (size_t i = batch.first; i < batch.end && i < message.recipients.size(); ++i) {
    // Each batch recipient gets its own field, chosen from the address in the form WithPlmnType
    // gives it.
    std::string address = WithPlmnType(message.recipients[i]);
    AppendTextField(RecipientField(message, address, input.force_bcc), address, out);
  }
  AppendSubjectField(input.subject, out);
  // CopyMmsField is given each of these fields in turn from the source PDU.
  for (uint8_t field : {0x8A, 0x88, 0x87, 0x8F, 0x94}) CopyMmsField(pdu, field, out);
  CopyMmsField(pdu, kDeliveryReport, out);
  // The report counts as asked only for octet 0x80; the pointer may be null when the caller does
  // not need it.
  if (report_asked != nullptr) *report_asked = MmsShortFieldValue(pdu, kDeliveryReport) == 0x80;
  if (input.enable_read_receipt) CopyMmsField(pdu, kReadReport, out);
  // The extra fields depend on the configured version octet; the 0x92 group is written before the
  // 0x91 group, and 0x93 adds the last six, including the application id fields.
  if (input.version >= 0x92) {
    for (uint8_t field : {0xA2, 0xA3, 0xA4}) CopyMmsField(pdu, field, out);
  }
  if (input.version >= 0x91) {
    for (uint8_t field : {0x9C, 0x9D, 0x9F, 0x9E}) CopyMmsField(pdu, field, out);
  }
  if (input.version >= 0x93) {
    for (uint8_t field : {0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC}) CopyMmsField(pdu, field, out);
  }
  AppendContentTypeAndBody(pdu, out);
  return out;
}

// An empty answer returns with only the timeout error set; a status not starting with '2' gives a
// bounded error. After a 2xx the verdict starts as Delivered and the answer's kind can move it to
// Rejected or Temporary.
Mm1Judgement JudgeMm1Response(std::string_view response, bool through_gateway) {
  Mm1Judgement j;
  if (response.empty()) {
    j.error = "MM1 - timeout waiting for response";
    return j;
  }
  const std::string status = HttpStatusRest(response);
  if (status.empty() || status[0] != '2') {
    j.error = BoundedError("MM1 - got unknown response - HTTP Status: " + status);
    return j;
  }
  j.notes.push_back("MM1 - got http ok response");
  j.verdict = Mm1Verdict::Delivered;
  const MmsAnswer answer = ReadMmsAnswer(response);
  switch (answer.type) {
    case MmsAnswerType::None:
      j.peer_id = answer.header_id;
      // An answer with no MMS body is rejected whenever it came through the gateway, and on the
      // direct road when it lacks the version header; otherwise a missing message id is only a
      // warning.
      if (!answer.version_header || through_gateway) {
        j.verdict = Mm1Verdict::Rejected;
        j.peer_id.clear();
        j.error = "MM1 - missing content type in response";
      } else if (answer.header_id.empty()) {
        j.notes.push_back("MM1 - no message id in response (warning only)");
      }
      break;
    case MmsAnswerType::Other:
      j.peer_id = answer.header_id;
      // A body of another type is accepted only when the HTTP head carried a message id.
      if (answer.header_id.empty()) {
        j.verdict = Mm1Verdict::Rejected;
        j.error = "MM1 - invalid content type in response or no message-id";
      }
      break;
    case MmsAnswerType::Mms:
      if (!answer.conf.has_message_type) j.notes.push_back("MM1 - no message type");
      if (answer.conf.message_type != kSendConf) {
        // An MMS answer that is no m-send-conf (text, stray bytes, nothing)
        // does not say the peer took the message: it is tried again.
        j.verdict = Mm1Verdict::Temporary;
        j.error = "MM1 - response is not an m-send-conf";
        break;
      }
      if (!answer.conf.has_transaction_id) j.notes.push_back("MM1 - no transaction id");
      j.peer_id = answer.conf.message_id;
      // Without a message id the batch is still delivered unless a response status is present and
      // is not 0x80: status 0x80 or none keeps Delivered, 0x81 rejects.
      if (j.peer_id.empty()) {
        j.notes.push_back("MM1 - no message id in response");
        if (answer.conf.response_status >= 0 && answer.conf.response_status != 0x80) {
          j.verdict = Mm1Verdict::Rejected;
          j.error = "MM1 - MMS Response Status indicates error";
        }
      }
      break;
  }
  return j;
}

void SendMm1Batch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server) {
  if (DropUncarriedReport(state, message, batch)) return;
  const VaspRouteConfig& config = state.config;
  // The gateway road needs both WAPGatewayIP and the bound WAP library; otherwise the request goes
  // direct and the unused gateway keys are noted once.
  const bool through_gateway = !config.wap_gateway_ip.empty() && common::Wap() != nullptr;
  if (!through_gateway) NoteGatewaySettings(state);

  std::span<const uint8_t> pdu(message.pdu);
  // The application ids are stored on the message, bounded to kMaxApplicId characters.
  message.applic_id = MmsTextFieldValue(pdu, 0xB7, kMaxApplicId);
  message.reply_applic_id = MmsTextFieldValue(pdu, 0xB8, kMaxApplicId);
  message.subject = RouteSubjectText(config, message);
  Mm1PduInput input;
  // The version comes from the route's ini file each batch, through MmsVersionByte.
  input.version = MmsVersionByte(pradlo::IniGetString(config.ini_path, "VASP", "MMSVersion"));
  input.transaction_id = NextRandomId();
  // When EmbedSenderAddress is on, input.sender stays empty and AppendFromField is given an empty
  // sender.
  if (!config.embed_sender_address) input.sender = RouteSenderAddress(config, message.sender);
  input.subject = message.subject;
  input.force_bcc = config.force_bcc;
  input.enable_read_receipt = Settings().EnableReadReceipt;
  bool report_asked = false;
  const std::vector<uint8_t> request = BuildMm1SendReq(message, batch, input, &report_asked);

  std::string response;
  // This is the size counted on the direct road; the gateway road replaces it with the head plus
  // the PDU.
  size_t request_size = request.size();
  if (through_gateway) {
    if (!PostMm1ThroughGateway(state, server, request, response, request_size)) return;
  } else if (!PostMm1Direct(state, server, request, response)) {
    return;
  }
  JudgeMm1Answer(state, message, batch, response, through_gateway, report_asked, request_size);
}

namespace {

// Closes any kept-alive connection first, so each request opens a fresh one. A connect or send
// failure is recorded as a connection failure; after a send, whatever the wait collected, possibly
// nothing, is returned with true.
bool PostMm1Direct(RouteWorkerState& state, const std::string& server, const std::vector<uint8_t>& request,
                   std::string& response) {
  const VaspRouteConfig& config = state.config;
  // One request a connection.
  common::CloseKeepAlive(state.connection);
  const RouteHttpTarget target = SplitRouteServer(server, config.tls);
  std::string error;
  if (RouteHttpConnect(state, target, "MM1 - ", kTag, error) != RouteConnectResult::Ok) {
    RouteConnectionFailure(state, error);
    return false;
  }
  // A successful connect resets the route's count of connection errors.
  state.connect_errors = 0;
  std::string head = "POST /" + target.path + " HTTP/1.1\r\n";
  head += BasicAuthorizationLine(config.user_name, config.password);
  head += "Host: " + target.host_port + "\r\n";
  head += "Content-Length: " + std::to_string(request.size()) + "\r\n";
  head += std::string("Content-Type: ") + kMmsType + "\r\n";
  head += std::string("Accept: ") + kMmsType + "\r\n";
  const RelaySettings& settings = Settings();
  if (!settings.HeaderUserAgent.empty()) head += "User-Agent: " + settings.HeaderUserAgent + "\r\n";
  if (!settings.HeaderProfile.empty()) head += "x-wap-profile: " + settings.HeaderProfile + "\r\n";
  head += RouteExtraHeaderLine(config);
  head += "\r\n";
  DebugLog(kTag, head.c_str());
  std::string_view body(reinterpret_cast<const char*>(request.data()), request.size());
  // A failed send still finishes the connection before the failure is recorded.
  if (!RouteHttpSend(state, head, body)) {
    RouteHttpFinish(state, false);
    RouteConnectionFailure(state, "MM1 - general socket error");
    DebugLog(kTag, state.last_error.c_str());
    return false;
  }
  RouteHttpWait(state, response, config.http_timeout);
  RouteHttpFinish(state, false);
  return true;
}

void JudgeMm1Answer(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch,
                    const std::string& response, bool through_gateway, bool report_asked, size_t request_size) {
  // Notes are logged for every verdict before the outcome is applied.
  Mm1Judgement j = JudgeMm1Response(response, through_gateway);
  for (const std::string& note : j.notes) DebugLog(kTag, note.c_str());
  switch (j.verdict) {
    case Mm1Verdict::Temporary:
      RouteTemporaryFailure(state, j.error);
      DebugLog(kTag, state.last_error.c_str());
      // The raw answer is logged, when there is one, to show what made the batch retry.
      if (!response.empty()) DebugLog(kTag, response.c_str());
      break;
    case Mm1Verdict::Delivered:
      // The peer's id is recorded with report_asked, so a later delivery report can be matched to
      // the message.
      RecordRoutePeerId(j.peer_id, message, report_asked);
      RouteBatchSucceeded(state, message, batch, "MMSOUT", request_size);
      break;
    case Mm1Verdict::Rejected:
      DebugLog(kTag, j.error.c_str());
      // A rejection fails the batch for good, counted at the request's size.
      RouteBatchFailed(state, message, batch, "FAILED", request_size, "Message Rejected by QUIB");
      break;
  }
}

}  // namespace
}  // namespace relay
