// The route forms' fuzz properties.
#include "relay/app/route_forms_fuzz_check.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "common/wsp_codec.h"
#include "relay/mms/message_types.h"
#include "relay/routes/eaif/eaif_route.h"
#include "relay/routes/mm1/mm1_route.h"

namespace relay {
namespace {

constexpr size_t kMaxError = 499;
constexpr size_t kMaxPeerId = 256;

bool HasControl(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

RouteMessage Queued(std::span<const uint8_t> pdu) {
  RouteMessage message;
  message.pdu.assign(pdu.begin(), pdu.end());
  message.type = GetMMSMessageType(message.pdu.data(), message.pdu.size());
  GetRecipientsFromMMSHeader(message.pdu.data(), message.pdu.data() + message.pdu.size(),
                             message.header_recipients);
  for (const std::string& line : message.header_recipients) {
    size_t colon = line.find(':');
    if (colon != std::string::npos) message.recipients.push_back(line.substr(colon + 1));
  }
  message.recipients.push_back("+15551234");
  message.keys.resize(message.recipients.size());
  message.message_id = "20240131/17/0A1B2C3D@relaya.test";
  message.sender = "+15550000/TYPE=PLMN";
  return message;
}

// The bytes after a PDU's Content-Type field (empty without one).
std::span<const uint8_t> BodyOf(std::span<const uint8_t> pdu, bool& found) {
  size_t offset = 0;
  size_t length = 0;
  found = common::LocateMmsHeader(pdu, common::kMmsContentTypeField, offset, length);
  return found ? pdu.subspan(offset + length) : std::span<const uint8_t>();
}

// A built m-send-req: its own header walks to a Content-Type, and what
// follows it is the queued message's body.
std::string CheckBuilt(std::span<const uint8_t> input, const std::vector<uint8_t>& built, const char* what) {
  if (built.size() < 4 || built[0] != 0x8C || built[1] != 0x80) return std::string(what) + ": not an m-send-req";
  bool built_found = false;
  bool input_found = false;
  std::span<const uint8_t> got = BodyOf(built, built_found);
  std::span<const uint8_t> want = BodyOf(input, input_found);
  if (!built_found) return std::string(what) + ": the built PDU has no Content-Type";
  if (!std::equal(want.begin(), want.end(), got.begin(), got.end())) {
    return std::string(what) + ": the body differs from the queued one";
  }
  return "";
}

std::string CheckJudged(const std::string& error, const std::string& peer_id, const char* what) {
  if (error.size() > kMaxError || HasControl(error)) return std::string(what) + ": error text unbounded: " + error;
  if (peer_id.size() > kMaxPeerId || HasControl(peer_id)) return std::string(what) + ": peer id unsafe";
  return "";
}

}  // namespace

std::string CheckRouteFormInput(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const uint8_t target = data[0];
  std::span<const uint8_t> rest(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (target) {
    case 'M': {
      RouteMessage message = Queued(rest);
      Mm1PduInput input;
      input.version = 0x93;
      input.sender = message.sender;
      input.subject = "Caf\xC3\xA9";
      return CheckBuilt(rest, BuildMm1SendReq(message, {0, message.recipients.size()}, input), "MM1");
    }
    case 'E': {
      RouteMessage message = Queued(rest);
      std::string fault =
          CheckBuilt(rest, BuildEaifMessagePdu(message, {0, message.recipients.size()}, 1, message.sender, true),
                     "EAIF");
      if (!fault.empty()) return fault;
      std::vector<uint8_t> report = BuildEaifDeliveryReportPdu(message, 2);
      if (report.size() < 2 || report[0] != 0x8C || report[1] != 0x86) return "EAIF: not an m-delivery-ind";
      EaifHeadInput head;
      head.deliver_headers = true;
      head.from = std::string(text.substr(0, 300));
      head.to = message.recipients;
      std::string built = BuildEaifHead(head);
      if (built.find("\r\n\r\n") != built.size() - 4) return "EAIF: a value broke the head";
      return "";
    }
    case 'm': {
      Mm1Judgement j = JudgeMm1Response(text);
      return CheckJudged(j.error, j.peer_id, "MM1 answer");
    }
    case 'e': {
      EaifJudgement j = JudgeEaifResponse(text, false);
      return CheckJudged(j.error, j.peer_id, "EAIF answer");
    }
    default:
      return "";
  }
}

}  // namespace relay
