// The older MM7 SOAP envelope and the MM7 status rules.
#include "relay/routes/soap/soap_envelope.h"

#include <cstdio>

#include "common/mime/mms_headers.h"
#include "common/strings/dates.h"
#include "common/strings/placeholders.h"
#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "relay/mms/mm7_xml.h"
#include "relay/routes/route_branches.h"
#include "relay/routes/route_outcomes.h"
#include "relay/vasp/mm7_namespaces.h"

namespace relay {
namespace {

// Bounds on texts read from an answer. Reads ask for one or two characters more so that an
// over-long value can be told from a full one.
constexpr size_t kMaxError = 499;
constexpr size_t kMaxStatusText = 1023;
constexpr size_t kMaxPeerId = 255;
constexpr size_t kMaxStatusCode = 100;
constexpr size_t kMaxContentType = 4096;

// Control bytes are blanked first, then the XML special characters are escaped.
std::string Escaped(std::string_view text) { return XmlElementText(text); }

// Typed("Version", "string", "1") gives <Version xsi:type="xsd:string">1</Version> followed by
// CRLF.
std::string Typed(const char* name, const char* type, std::string_view text) {
  return std::string("<") + name + " xsi:type=\"xsd:" + type + "\">" + Escaped(text) + "</" + name + ">\r\n";
}

// The text of the first element named exactly name (any prefix, any case):
// the tolerant locator also matches longer names ("Request-Status" in
// <Request-Status-Text>), which are passed over here.
bool ExactElementText(std::string_view body, std::string_view name, size_t width, std::string& out) {
  // Tries each match in turn. It goes back from the match's content to its "<", reads the tag name
  // up to a space, control byte, ">" or "/", and drops any prefix. A search for "Request-Status"
  // that first meets <ns:Request-Status-Text> moves on to the next index.
  for (size_t index = 0;; ++index) {
    std::optional<std::string_view> content = FindXmlElement(name, index, body);
    if (!content) return false;
    size_t lt = body.rfind('<', static_cast<size_t>(content->data() - body.data()));
    if (lt == std::string_view::npos) return false;
    size_t end = lt + 1;
    while (end < body.size() && static_cast<unsigned char>(body[end]) > 32 && body[end] != '>' && body[end] != '/') {
      ++end;
    }
    std::string_view tag = body.substr(lt + 1, end - lt - 1);
    size_t colon = tag.find(':');
    if (colon != std::string_view::npos) tag.remove_prefix(colon + 1);
    // Reading again from the tag's own "<" makes the exact element the first one the reader meets.
    if (common::EqualsNoCase(tag, name)) return GetXmlElementText(name, true, body.substr(lt), width, out);
  }
}

// The first of the named elements present (within width - 1 characters),
// control bytes blanked.
std::string ElementText(std::string_view body, std::initializer_list<const char*> names, size_t width) {
  // The first name present ends the search, even when its text is empty.
  for (const char* name : names) {
    std::string text;
    if (ExactElementText(body, name, width, text)) return PeerText(text, text.size());
  }
  return {};
}

// Keeps error at most kMaxError characters, appending only the part of text that still fits.
void AppendBounded(std::string& error, std::string_view text) {
  if (error.size() >= kMaxError) return;
  error.append(text.substr(0, kMaxError - error.size()));
}

}  // namespace

std::string XmlElementText(std::string_view text) {
  std::string out = common::BlankControlBytes(text);
  common::EscapeXmlText(out);
  return out;
}

// Only 0x80 to 0x82 have names. nullptr makes the caller leave the Priority element out.
const char* MmsPriorityName(int value) {
  switch (value) {
    case 0x80: return "Low";
    case 0x81: return "Normal";
    case 0x82: return "High";
    default: return nullptr;
  }
}

// Values outside 0x80 to 0x83 have no name, and the Message-Class element is then omitted.
const char* MmsMessageClassName(int value) {
  switch (value) {
    case 0x80: return "Personal";
    case 0x81: return "Advertisement";
    case 0x82: return "Informational";
    case 0x83: return "Auto";
    default: return nullptr;
  }
}

// Fourteen digits of local time, then "-", random_id as eight upper-case hex digits, then "@" and
// the host. For example, random_id 0x1A gives "-0000001A@".
std::string MakeFormTransactionId(int64_t epoch_seconds, uint32_t random_id, std::string_view host) {
  common::CalendarTime t = common::LocalFromEpoch(epoch_seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d-%08X@", t.year, t.month, t.day, t.hour, t.minute,
                t.second, random_id);
  return text + std::string(host);
}

std::string BuildSoapEnvelope(const SoapEnvelopeInput& in) {
  const char* element = in.deliver ? "MultiMediaDeliver" : "MultiMediaSubmit";
  std::string out = "<?xml version='1.0' ?>\r\n";
  out += std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + mm7ns::kSoapEnvelope + "\" xmlns:xsi=\"" +
         mm7ns::kXmlSchemaInstance2001 + "\" xmlns:xsd=\"" + mm7ns::kXmlSchema2001 + "\">\r\n";
  out += "<SOAP-ENV:Header>\r\n";
  out += std::string("<MM7Header SOAP-ENV:encodingStyle=\"") + mm7ns::kSoapEncoding +
         "\" xmlns:ns1=\"urn:xml-MM7Header\">\r\n";
  out += Typed("Transaction-ID", "string", in.transaction_id);
  out += "</MM7Header>\r\n</SOAP-ENV:Header>\r\n<SOAP-ENV:Body>\r\n";
  out += std::string("<") + element + " xmlns=\"" + (in.deliver ? "urn:MM7_deliver.REQ" : "urn:MM7Submit.Req") +
         "\" SOAP-ENV:encodingStyle=\"" + mm7ns::kSoapEncoding + "\">\r\n";
  out += Typed("Version", "string", "1");
  out += Typed("Message-Type", "string", in.deliver ? "MM7_deliver.REQ" : "MM7Submit.Req");
  // Date and Linked-ID appear only in the deliver form, and Linked-ID is written even when empty.
  if (in.deliver) out += Typed("Date", "dateTime", in.date);
  if (!in.vaspid.empty()) out += Typed("VASP-ID", "string", in.vaspid);
  if (!in.vasid.empty()) out += Typed("VAS-ID", "string", in.vasid);
  if (in.reverse_charging) out += Typed("Reverse-Charging", "boolean", "True");
  if (in.deliver) out += Typed("Linked-ID", "string", in.linked_id);
  if (!in.sender.empty()) {
    // "/TYPE=PLMN" goes back onto a non-email From only when delivering. Recipients get it only
    // when submitting.
    std::string from(WithoutTypeSuffix(in.sender));
    if (in.deliver && from.find('@') == std::string::npos) from += "/TYPE=PLMN";
    out += Typed("From", "string", from);
  }
  for (const std::string& recipient : in.recipients) {
    std::string to(WithoutTypeSuffix(recipient));
    if (!in.deliver && to.find('@') == std::string::npos) to += "/TYPE=PLMN";
    out += "<Recipient Recipient-Type=\"TO\" xsi:type=\"xsd:string\">" + Escaped(to) + "</Recipient>\r\n";
  }
  // This form has no word for Personal, the default class.
  if (in.message_class != 0x80) {
    if (const char* name = MmsMessageClassName(in.message_class)) out += Typed("Message-Class", "string", name);
  }
  if (const char* name = MmsPriorityName(in.priority)) out += Typed("Priority", "string", name);
  // 0x80 is written as True and 0x81 as False. Any other value leaves the element out, and the
  // same holds for Read-Reply below.
  if (in.delivery_report == 0x80 || in.delivery_report == 0x81) {
    out += Typed("Delivery-Report", "boolean", in.delivery_report == 0x80 ? "True" : "False");
  }
  if (in.enable_read_receipt && (in.read_report == 0x80 || in.read_report == 0x81)) {
    out += Typed("Read-Reply", "boolean", in.read_report == 0x80 ? "True" : "False");
  }
  out += Typed("Subject", "string", in.subject);
  if (in.deliver) {
    // Escaping happens before the 4096-byte cut, which is why the cut can split an entity.
    std::string type = common::HtmlEscape(in.content_type);
    common::CutAtUtf8Boundary(type, kMaxContentType);
    // A cut never leaves half an entity behind.
    size_t amp = type.rfind('&');
    if (amp != std::string::npos && type.find(';', amp) == std::string::npos) type.resize(amp);
    out += "<Content-Type xsi:type=\"xsd:string\">" + type + "</Content-Type>\r\n";
  }
  out += std::string("</") + element + ">\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";
  // StripWhiteSpace removes the line breaks written above from the whole envelope.
  if (in.strip_white_space) StripCrLf(out);
  return out;
}

// Checks in a fixed order, and the first match decides: a non-2xx status, a message id or the
// deliver form, 3003, a success code, a retry code, and otherwise Rejected.
Mm7StatusJudgement JudgeMm7Status(std::string_view status, std::string_view body, SoapForm form,
                                  std::string_view retry_codes, std::string_view success_codes) {
  Mm7StatusJudgement j;
  // An empty status also lands here. "500" gives "MM7 - got unknown response - HTTP Status: 500".
  if (status.empty() || status[0] != '2') {
    j.verdict = Mm7StatusVerdict::Temporary;
    j.error = BoundedError("MM7 - got unknown response - HTTP Status: " + std::string(status));
    return j;
  }
  std::string id = ElementText(body, {"Message-ID", "MessageID"}, kMaxPeerId + 2);
  // An id over 255 characters is not one the index can hold: not recorded.
  j.peer_id = id.size() > kMaxPeerId ? std::string() : id;
  // Any 2xx answer to a deliver counts as delivered, id or not. An over-long id still counts as
  // delivered even though it is not recorded.
  if (!id.empty() || form == SoapForm::Deliver) {
    j.verdict = Mm7StatusVerdict::Delivered;
    return j;
  }
  std::string code = ElementText(body, {"Request-Status", "StatusCode"}, kMaxStatusCode);
  // A prefix test, so "3003" followed by more text also matches.
  if (common::StartsWithNoCase(code, "3003")) {
    j.verdict = Mm7StatusVerdict::Temporary;
    j.max_recips_one = true;
    j.error = "MM7 - got status code 3003 - multiple recipients not supported";
    return j;
  }
  // "1000" matches as a prefix; listed success codes are checked only when a code was found.
  if (common::StartsWithNoCase(code, "1000") || (!code.empty() && common::IsNameInList(code, success_codes))) {
    j.verdict = Mm7StatusVerdict::Delivered;
    j.status_ok = true;
    return j;
  }
  const bool retry = !code.empty() && common::IsNameInList(code, retry_codes);
  std::string text = ElementText(body, {"StatusText"}, kMaxError + 1);
  std::string details = ElementText(body, {"Details"}, kMaxError + 1);
  // Code 4004, not in the retry list, with StatusText "Bad" gives: FAILED - MM7 returned
  // StatusCode=4004;StatusText="Bad". The whole is cut at 499 characters.
  std::string error = retry ? "MM7 Retry Pending" : "FAILED";
  AppendBounded(error, " - MM7 returned StatusCode=" + code);
  if (!text.empty()) AppendBounded(error, ";StatusText=\"" + text + "\"");
  if (!details.empty()) AppendBounded(error, ";Details=\"" + details + "\"");
  j.error = error;
  if (retry) {
    j.verdict = Mm7StatusVerdict::RetryPending;
    return j;
  }
  j.verdict = Mm7StatusVerdict::Rejected;
  // The submitRequest form also accepts Status-Text. Request-Status-Text is preferred in both
  // forms.
  if (form == SoapForm::SubmitRequest) {
    j.status_text = ElementText(body, {"Request-Status-Text", "Status-Text", "StatusText"}, kMaxStatusText + 1);
  } else {
    j.status_text = ElementText(body, {"Request-Status-Text", "StatusText"}, kMaxStatusText + 1);
  }
  return j;
}

}  // namespace relay
