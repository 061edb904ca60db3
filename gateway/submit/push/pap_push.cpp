// PAP push access: parsing, the push PDU, the replies and the branch.
#include "gateway/submit/push/pap_push.h"

#include <cstdio>
#include <cstdlib>

#include "common/runtime/sockets.h"
#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "common/strings/xml_scan.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/unique_id.h"
#include "gateway/routing/route_choice.h"
#include "gateway/submit/push/push_delivery.h"
#include "gateway/submit/web/submission_writer.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "gateway/wap/push_pdu.h"

namespace gw {
namespace {

// Limits on what is taken from the request; longer values are cut, not refused.
constexpr char kTag[] = "ParsePushRequest";
constexpr char kRecipientTag[] = "push Recip";
constexpr size_t kMaxBoundary = 150;
constexpr size_t kMaxPushId = 500;
constexpr size_t kMaxAddressValue = 1024;
constexpr size_t kMaxContentTypeText = 499;
constexpr size_t kMaxParameterText = 99;
constexpr size_t kMaxApplicationId = 99;
constexpr size_t kMaxInitiatorUri = 249;
constexpr size_t kMaxRoute = 100;
constexpr size_t kMaxDumpBytes = 4096;

// This prefix marks the errors where the request is not multipart PAP at all.
constexpr char kNotPapPrefix[] = "Unsupported or invalid Push Access Protocol (PAP) request - ";

// The XML push documents that are compiled to WBXML; any other content
// goes as it is.
constexpr const char* kCompiledTypes[] = {
    "text/vnd.wap.si",
    "text/vnd.wap.sl",
    "text/vnd.wap.co",
    "text/vnd.wap.connectivity-xml",
    "application/vnd.oma.drm.rights+xml",
    "application/vnd.syncml+xml",
    "application/vnd.wap.emn+xml",
    "text/vnd.wap.emn+xml",
};

// A value at text[pos]: in double or single quotes, else up to a blank,
// ';' or the end of the line; at most max characters.
std::string ValueAt(std::string_view text, size_t pos, size_t max) {
  // For example, '"a b";x' gives "a b", and 'abc;x' gives "abc". An unclosed quote runs to the end
  // of text. The cut to max applies after the quote is removed.
  std::string_view rest = text.substr(pos);
  size_t end;
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
    const char quote = rest.front();
    rest.remove_prefix(1);
    end = rest.find(quote);
  } else {
    end = rest.find_first_of(" \t;\r\n");
  }
  if (end == std::string_view::npos) end = rest.size();
  return std::string(rest.substr(0, std::min(end, max)));
}

// The value of parameter name ("boundary=") in a header value; empty when
// absent.
std::string ParameterOf(std::string_view header, std::string_view name, size_t max) {
  const size_t at = common::FindNoCase(header, name);
  if (at == common::kNone) return {};
  return ValueAt(header, at, max);
}

// The value of header line name ("Content-type:") in block (its lines up
// to the empty line), blanks before it skipped, to the end of its line.
bool HeaderIn(std::string_view block, std::string_view name, std::string& value) {
  // The first line in block that starts with name, ignoring case, wins. Callers pass only a header
  // part, so body lines are not searched.
  size_t line = 0;
  while (line < block.size()) {
    size_t end = block.find('\n', line);
    if (end == std::string_view::npos) end = block.size();
    std::string_view text = block.substr(line, end - line);
    // The CR of a CR LF line is removed, so a value never ends in CR.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (common::StartsWithNoCase(text, name)) {
      text.remove_prefix(name.size());
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
      value = std::string(text);
      return true;
    }
    line = end + 1;
  }
  return false;
}

// Position after the line that begins at pos (its CR LF or LF skipped).
size_t AfterLine(std::string_view text, size_t pos) {
  // A last line without LF ends at the end of text.
  const size_t lf = text.find('\n', pos);
  return lf == std::string_view::npos ? text.size() : lf + 1;
}

// The exact media type without parameters is compared, ignoring case.
bool IsCompiledType(std::string_view media) {
  for (const char* type : kCompiledTypes) {
    if (common::EqualsNoCase(media, type)) return true;
  }
  return false;
}

bool IsDigits(std::string_view text) {
  // An empty text is not a number.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Control characters of outside text never reach a header or a log line.
std::string WithoutControls(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Only bytes below 0x20 are dropped; DEL and bytes of 0x80 and above are kept.
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out;
}

void ReadControlDocument(std::string_view xml, PapRequest& out) {
  std::string name;
  size_t pos = 0;
  // Each push-message tag may give the push id (a later one overwrites it), and each address tag
  // may give one recipient.
  while ((pos = common::XmlNextTag(xml, pos, name)) != common::kNone) {
    const bool push_message = common::EqualsNoCase(name, "push-message");
    const bool address = common::EqualsNoCase(name, "address");
    if (push_message || address) {
      std::string attribute, value;
      // Attributes are numbered from 1, and the loop ends at the first number XmlGetAttributes
      // does not find.
      for (unsigned n = 1; common::XmlGetAttributes(xml, pos, n, attribute, value); ++n) {
        if (push_message && common::EqualsNoCase(attribute, "push-id")) {
          out.push_id = WithoutControls(value.substr(0, kMaxPushId));
        } else if (address && common::EqualsNoCase(attribute, "address-value")) {
          std::string recipient;
          if (PapRecipient(std::string_view(value).substr(0, kMaxAddressValue), recipient)) {
            // Accepted recipients beyond kMaxPapRecipients are dropped without a log line. Refused
            // non-empty values are kept so they can be logged as skipped.
            if (out.recipients.size() < kMaxPapRecipients) out.recipients.push_back(recipient);
          } else if (!value.empty()) {
            out.skipped.push_back(WithoutControls(value.substr(0, kMaxAddressValue)));
          }
        }
      }
    }
    // The search goes on after this tag's name, so the same tag is not read again.
    pos += name.size();
  }
}

void ReadContentHeaders(std::string_view block, PapRequest& out) {
  std::string value;
  if (HeaderIn(block, "Content-type:", value)) {
    // The media type runs up to the first ';', blank or tab, so "text/vnd.wap.si; charset=utf-8"
    // gives "text/vnd.wap.si".
    const std::string_view text = std::string_view(value).substr(
        0, std::min(value.size(), kMaxContentTypeText));
    const size_t end = text.find_first_of("; \t");
    out.media_type = std::string(text.substr(0, end));
    out.charset = ParameterOf(text, "charset=", kMaxParameterText);
    out.sec = ParameterOf(text, "SEC=", kMaxParameterText);
    out.mac = ParameterOf(text, "MAC=", kMaxParameterText);
  }
  if (HeaderIn(block, "X-Wap-Application-ID:", value)) {
    out.application_id = WithoutControls(ValueAt(value, 0, kMaxApplicationId));
  }
  if (HeaderIn(block, "X-Wap-Initiator-URI:", value)) {
    out.initiator_uri = WithoutControls(ValueAt(value, 0, kMaxInitiatorUri));
  }
  if (HeaderIn(block, "Push-flag:", value)) {
    // A Push-flag is taken only when its first value is all digits; otherwise push_flag keeps its
    // default.
    const std::string flag = ValueAt(value, 0, 10);
    if (IsDigits(flag)) out.push_flag = std::atoi(flag.c_str());
  }
}

// The reply is HTTP/1.0 with the body length and a closed connection; headers and body are logged
// separately.
std::string PapReply(std::string_view status, const std::string& body) {
  std::string reply = "HTTP/1.0 ";
  reply += status;
  reply += "\r\nContent-type: application/xml\r\nConnection: close\r\nContent-length: ";
  reply += std::to_string(body.size());
  reply += "\r\n\r\n";
  DebugLog(kTag, reply.c_str());
  DebugLog(kTag, body.c_str());
  return reply + body;
}

}  // namespace

bool PapRecipient(std::string_view value, std::string& recipient) {
  if (common::StartsWithNoCase(value, "wappush=")) value.remove_prefix(8);
  value = value.substr(0, value.find('@'));
  const size_t type = common::FindNoCase(value, "/TYPE=");
  if (type != common::kNone) value = value.substr(0, type - 6);
  if (common::IsDottedQuad(value)) {
    recipient = std::string(value);
    return true;
  }
  // Only one leading '+' is allowed before the digits; an empty value or a bare '+' is refused.
  const std::string_view digits = !value.empty() && value.front() == '+' ? value.substr(1) : value;
  if (!IsDigits(digits)) return false;
  recipient = std::string(value);
  return true;
}

bool ParsePapRequest(std::string_view request, PapRequest& out, std::string& error) {
  // out is reset first, so a failure never leaves the data of an earlier request.
  out = PapRequest();
  const size_t type_at = common::GetHeaderValue(request, "Content-Type:");
  if (!IsPostRequest(request) || type_at == common::kNone) {
    error = std::string(kNotPapPrefix) + "missing content type";
    return false;
  }
  std::string content_type;
  // The view starts 13 characters before type_at, the length of "Content-Type:", so HeaderIn can
  // match the name.
  HeaderIn(request.substr(type_at - 13), "Content-Type:", content_type);
  if (!common::StartsWithNoCase(content_type, "multipart/")) {
    error = std::string(kNotPapPrefix) + "request is not multipart";
    return false;
  }
  const std::string boundary_value = ParameterOf(content_type, "boundary=", kMaxBoundary);
  if (boundary_value.empty()) {
    error = "Multipart MIME boundary invalid or missing";
    return false;
  }
  // The body must hold this delimiter three times: before the control document, between it and the
  // content part, and after the content.
  const std::string boundary = "--" + boundary_value;
  const size_t body_at = common::FindMessageBody(request);
  // Without a body the view is empty, and the search below fails with "Invalid MIME boundary".
  const std::string_view body =
      body_at == common::kNone ? std::string_view() : request.substr(body_at);

  const size_t first = body.find(boundary);
  if (first == std::string_view::npos) {
    error = "Invalid MIME boundary";
    return false;
  }
  // The control document begins on the line after the first delimiter, so anything after the
  // delimiter on its own line is skipped.
  const size_t control_at = AfterLine(body, first + boundary.size());
  const size_t second = body.find(boundary, control_at);
  if (second == std::string_view::npos) {
    error = "Closing MIME boundary not found";
    return false;
  }
  ReadControlDocument(body.substr(control_at, second - control_at), out);
  const size_t part_at = AfterLine(body, second + boundary.size());
  if (part_at >= body.size()) {
    error = "Push MIME content part not found";
    return false;
  }
  const size_t closing = body.find(boundary, part_at);
  if (closing == std::string_view::npos) {
    error = "Closing MIME boundary for push content part not found";
    return false;
  }
  // Recipients are checked only once the three delimiters have been found. The skipped addresses
  // are logged here because the caller's own loop is never reached.
  if (out.recipients.empty()) {
    for (const std::string& skipped : out.skipped) {
      DebugLogF("ThreadProcessConnection", "Push address skipped: %s", skipped.c_str());
    }
    error = "No valid push recipients";
    DebugLog("ThreadProcessConnection", error.c_str());
    return false;
  }

  // The part's headers run to its empty line; the content to the closing
  // boundary, less the line end before it.
  const std::string_view part = body.substr(part_at, closing - part_at);
  // CR LF CR LF ends the headers first, then LF LF. With neither, the whole part counts as headers
  // and the content length is zero, so the part is refused below.
  size_t headers_end = part.find("\r\n\r\n");
  size_t content_at = headers_end == std::string_view::npos ? part.size() : headers_end + 4;
  if (headers_end == std::string_view::npos) {
    headers_end = part.find("\n\n");
    content_at = headers_end == std::string_view::npos ? part.size() : headers_end + 2;
  }
  const std::string_view headers = part.substr(0, content_at);
  ReadContentHeaders(headers, out);
  size_t length = part.size() - content_at;
  // The line end before the closing delimiter belongs to the delimiter, not to the content.
  if (length >= 2 && part.substr(part.size() - 2) == "\r\n") {
    length -= 2;
  } else if (length >= 1 && part.back() == '\n') {
    length -= 1;
  }
  std::string given;
  if (HeaderIn(headers, "Content-length:", given)) {
    const std::string digits = ValueAt(given, 0, 12);
    // Content-length can only shorten the content. With 10 bytes present, 5 gives 5, and 100 gives
    // 10.
    if (IsDigits(digits)) length = std::min<size_t>(std::strtoull(digits.c_str(), nullptr, 10),
                                                    part.size() - content_at);
  }
  // A content type is required, because the PDU is built from it.
  if (length == 0 || out.media_type.empty()) {
    error = "Invalid push content";
    return false;
  }
  out.content = std::string(part.substr(content_at, length));
  return true;
}

bool BuildPapPdu(const PapRequest& request, uint8_t transaction_id, std::vector<uint8_t>& pdu,
                 std::string& error) {
  // The content type is rebuilt from its parts, so parameters other than charset, SEC and MAC are
  // lost.
  std::string content_type = request.media_type;
  if (!request.charset.empty()) content_type += "; charset=" + request.charset;
  if (!request.sec.empty()) content_type += "; SEC=" + request.sec;
  if (!request.mac.empty()) content_type += "; MAC=" + request.mac;
  // Headers the builder takes as ready octets: X-Wap-Initiator-URI (B1, a
  // text string) and Push-Flag (B4, a short integer).
  std::string headers;
  // The URI goes as hex octets ended by 00. A first byte of 0x7F or above is preceded by the 7F
  // quote.
  if (!request.initiator_uri.empty()) {
    headers += "B1";
    if (static_cast<unsigned char>(request.initiator_uri.front()) >= 0x7F) headers += "7F";
    headers += common::HexOfBytes(request.initiator_uri) + "00\r\n";
  }
  // Flags from 0 to 127 are written as short integers with the top bit set; for example, flag 2
  // gives "B482". Any other value writes no Push-Flag.
  if (request.push_flag >= 0 && request.push_flag <= 127) {
    char flag[8];
    std::snprintf(flag, sizeof flag, "B4%02X", request.push_flag | 0x80);
    headers += flag;
  }
  const bool compiled = IsCompiledType(request.media_type);
  WapPushRequest push;
  push.content_type = content_type;
  push.content = request.content;
  push.encoding = compiled ? PushContentEncoding::kXml : PushContentEncoding::kBinary;
  // "0x0" is the way to ask for no application id.
  const bool no_id = common::EqualsNoCase(request.application_id, "0x0") ||
                     common::EqualsNoCase(request.application_id, "0x00");
  if (!no_id) push.application_id = request.application_id;
  push.headers = headers;
  push.capacity = kMaxPapPdu;
  push.transaction_id = transaction_id;
  if (!CreateWAPPushBinary(push, pdu, error)) {
    // For compiled types the builder's error is replaced with a generic one.
    if (compiled) error = "Invalid push content";
    return false;
  }
  return true;
}

// The push id is escaped, and "unknown" is used when none was given. Code 1001 goes with HTTP 202.
std::string PapAcceptedReply(std::string_view push_id) {
  std::string body =
      "<?xml version=\"1.0\"?>\r\n<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 1.0//EN\" "
      "\"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n<pap>\r\n<push-response push-id=\"";
  body += HtmlEscape(push_id.empty() ? std::string_view("unknown") : push_id);
  body += "\">\r\n<response-result code=\"1001\"/>\r\n</push-response>\r\n</pap>\r\n";
  return PapReply("202 Accepted", body);
}

// A refused request is still HTTP 200; the PAP code 2000 and the escaped error carry the refusal.
std::string PapBadMessageReply(std::string_view error) {
  std::string body = "<pap>\r\n<badmessage-response code=\"2000\" desc=\"";
  body += HtmlEscape(error);
  body += "\"/>\r\n</pap>\r\n";
  return PapReply("200 OK", body);
}

void ProcessPapRequest(WebContext& context, const RequestParameters& parameters) {
  std::string route;
  parameters.Get("SMSCRoute", route, kMaxRoute);
  // An unknown route is only logged; it is still passed on as the requested route.
  if (!route.empty() && !IsKnownSmscRoute(route)) {
    DebugLogF(kTag, "Unknown smscRoute=%s", route.c_str());
  }
  // The request as it came, its first kMaxDumpBytes in hex.
  DebugLogF(kTag, "PAP request of %u bytes from %s",
            static_cast<unsigned>(context.request.size()), context.peer.c_str());
  common::DebugHexDump(kTag, std::string_view(context.request).substr(0, kMaxDumpBytes));

  PapRequest request;
  std::string error;
  std::vector<uint8_t> pdu;
  // The transaction id comes from NextTimeId. A parse or build error is answered with a badmessage
  // reply before any delivery.
  if (!ParsePapRequest(context.request, request, error) ||
      !BuildPapPdu(request, NextTimeId(), pdu, error)) {
    DebugLog(kTag, error.c_str());
    Reply(context, PapBadMessageReply(error));
    return;
  }
  for (const std::string& skipped : request.skipped) {
    DebugLogF(kTag, "Push address skipped (not a number or IPv4 address): %s", skipped.c_str());
  }
  for (const std::string& recipient : request.recipients) {
    DebugLog(kRecipientTag, recipient.c_str());
  }

  PushMessage push;
  push.hex = PushHex(pdu);
  push.content_type = request.media_type;
  push.application_id = request.application_id;
  push.ppg_job = false;
  push.udp_log_kind = "WAPPPG";
  push.sms_log_kind = "WAPPPG";
  push.udp_limit = kMaxPapPdu;
  // These fields set the log kinds, the UDP size limit and the quota counted per recipient for the
  // delivery.
  push.quota_per_recipient = true;
  DebugLog(kTag, push.hex.c_str());

  SubmissionFiles base;
  base.fields.submit_user = context.user;
  base.fields.submitted_by = context.peer;
  base.recipients = request.recipients;
  base.requested_route = route;
  base.account = context.user;
  base.peer = context.peer;
  base.counter = context.counter;
  base.accounting.account = context.user;
  base.accounting.submitted_by = context.peer;
  base.accounting.route = route;

  std::string refusal;
  // kReplied means DeliverPush has already answered, so no second reply is sent. The other
  // failures fall through to one badmessage reply.
  switch (DeliverPush(context, std::move(base), push, &refusal)) {
    case PushDeliveryStatus::kDelivered:
      for (const std::string& line : context.submit_info) {
        // Delivery can succeed with some recipients failed; their Failed= lines are logged, and
        // the reply is still Accepted.
        if (line.rfind("Failed=", 0) == 0) DebugLog(kTag, line.c_str());
      }
      Reply(context, PapAcceptedReply(request.push_id));
      return;
    case PushDeliveryStatus::kTooManySegments:
      error = "Push data is too large";
      break;
    case PushDeliveryStatus::kRefused:
      // A refusal without its own reason is reported as the account being over quota.
      error = !refusal.empty() ? refusal : "User account over quota:  " + context.user;
      break;
    case PushDeliveryStatus::kReplied:
      return;
  }
  DebugLog("ThreadProcessConnection ", error.c_str());
  Reply(context, PapBadMessageReply(error));
}

}  // namespace gw
