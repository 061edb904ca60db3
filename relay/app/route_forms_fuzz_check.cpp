// The route forms' fuzz properties.
#include "relay/app/route_forms_fuzz_check.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "common/wsp/wsp_codec.h"
#include "relay/mms/message_types.h"
#include "relay/routes/eaif/eaif_route.h"
#include "relay/routes/form/form_post.h"
#include "relay/routes/mm1/mm1_route.h"
#include "relay/routes/pap/pap_document.h"
#include "relay/routes/route_content.h"
#include "relay/routes/route_http.h"
#include "relay/routes/soap/soap_envelope.h"
#include "relay/vasp/mm7_namespaces.h"

namespace relay {
namespace {

// Upper bounds CheckJudged puts on a judged error text and peer id. A longer value is reported as
// a broken property, as is one with a control byte.
constexpr size_t kMaxError = 499;
constexpr size_t kMaxPeerId = 256;

// True on any byte below 0x20 or on DEL. The cast to uint8_t keeps bytes of 0x80 and above from
// counting as control, since those are negative when char is signed.
bool HasControl(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Builds a RouteMessage from raw PDU bytes. The type and header recipients are parsed from the
// PDU, and each header line's text after its first colon becomes a recipient; for example "a:b:c"
// gives "b:c". keys is resized to match recipients, and the id and sender are fixed texts.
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
  // Appended after the parsed recipients, so the range {0, recipients.size()} given to the
  // builders is never empty, even when the PDU yields no recipient.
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
  // The body starts at offset + length, the end of the located Content-Type field. When the field
  // is absent, an empty span is returned.
  found = common::LocateMmsHeader(pdu, common::kMmsContentTypeField, offset, length);
  return found ? pdu.subspan(offset + length) : std::span<const uint8_t>();
}

// A built m-send-req: its own header walks to a Content-Type, and what
// follows it is the queued message's body.
std::string CheckBuilt(std::span<const uint8_t> input, const std::vector<uint8_t>& built, const char* what) {
  // The size minimum and the first two bytes are the message-type check this error text names. A
  // PDU that fails it is rejected before any body is compared.
  if (built.size() < 4 || built[0] != 0x8C || built[1] != 0x80) return std::string(what) + ": not an m-send-req";
  bool built_found = false;
  bool input_found = false;
  std::span<const uint8_t> got = BodyOf(built, built_found);
  // want is empty when the input has no Content-Type. The four-iterator std::equal then passes
  // only if the built body is empty too, because both lengths must match.
  std::span<const uint8_t> want = BodyOf(input, input_found);
  if (!built_found) return std::string(what) + ": the built PDU has no Content-Type";
  if (!std::equal(want.begin(), want.end(), got.begin(), got.end())) {
    return std::string(what) + ": the body differs from the queued one";
  }
  return "";
}

std::string CheckJudged(const std::string& error, const std::string& peer_id, const char* what) {
  // The error text is echoed in the fault so the offending value shows. The peer id is not echoed.
  if (error.size() > kMaxError || HasControl(error)) return std::string(what) + ": error text unbounded: " + error;
  if (peer_id.size() > kMaxPeerId || HasControl(peer_id)) return std::string(what) + ": peer id unsafe";
  return "";
}

// A document built with hostile texts has the markup of one built with
// plain ones: every text was escaped (or cut) where it went in.
std::string CheckSameShape(std::string_view built, std::string_view plain, std::string_view marks, const char* what) {
  // Counts each mark character in both documents, and any mismatch fails. Example: with marks
  // "<>", a text "a<b" put in raw adds one '<' to built, while an escaped one adds none.
  for (char mark : marks) {
    if (std::count(built.begin(), built.end(), mark) != std::count(plain.begin(), plain.end(), mark)) {
      return std::string(what) + ": a text changed the markup";
    }
  }
  return "";
}

// The content of the queued PDU packed behind a document: framed by the
// boundary from the first line to the closing one.
std::string CheckPacked(std::span<const uint8_t> pdu, RouteContentForm form, const char* what) {
  RouteContent content;
  MimeOptions options;
  // Both id sources return constants, so the boundary and ids come out the same on every run of
  // one input.
  options.next_random_id = [] { return 7u; };
  if (PrepareRouteContent(pdu, form, form == RouteContentForm::FormData, options, content, [] { return 9u; }) !=
      RouteContentResult::Ok) {
    // An input that PrepareRouteContent rejects breaks no property here, so nothing is packed.
    return "";
  }
  const std::string close = "--" + content.boundary + "--\r\n";
  std::string body = form == RouteContentForm::FormData
                         ? BuildFormPost(content, "+1", {"+2"}, "s")
                         : PackMultipartRelated(content, "<a/>", false);
  // rfind at position 0 tests only a prefix, so the body must open with the delimiter line. The
  // size test comes before compare so that the start index cannot underflow.
  if (body.rfind("--" + content.boundary + "\r\n", 0) != 0 || body.size() < close.size() ||
      body.compare(body.size() - close.size(), close.size(), close) != 0) {
    return std::string(what) + ": the packed body is not framed";
  }
  return "";
}

// Pieces of the input as the texts of a document.
std::vector<std::string> Texts(std::string_view text) {
  std::vector<std::string> out;
  // Four slices of up to 120 chars, starting at 0, 40, 80 and 120. min clamps the start so substr
  // never throws. Example: a 100-char text gives [0,100), [40,100), [80,100) and an empty slice.
  for (size_t i = 0; i < 4; ++i) out.emplace_back(text.substr(std::min(text.size(), i * 40), 120));
  return out;
}

}  // namespace

std::string CheckRouteFormInput(const uint8_t* data, size_t size) {
  // An empty input selects nothing and passes. Otherwise data[0] picks the target, and the rest,
  // possibly empty, is viewed both as bytes and as text.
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
      // A subject with a two-byte UTF-8 character, so the builder's non-ASCII path runs on every
      // input.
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
      // The delivery report is checked only for the two type bytes this error text names.
      if (report.size() < 2 || report[0] != 0x8C || report[1] != 0x86) return "EAIF: not an m-delivery-ind";
      EaifHeadInput head;
      head.deliver_headers = true;
      // The sender takes up to 300 raw input bytes, so CR, LF and other control bytes reach the
      // head builder.
      head.from = std::string(text.substr(0, 300));
      head.to = message.recipients;
      std::string built = BuildEaifHead(head);
      // find returns the first CRLFCRLF, which must sit at the very end. A value that let a blank
      // line in would end the head early and fail here.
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
    case 'S': {
      std::vector<std::string> t = Texts(text);
      SoapEnvelopeInput in;
      // The parity of the input length picks deliver, so both envelope kinds are reached.
      in.deliver = (rest.size() & 1) != 0;
      in.transaction_id = in.date = in.vaspid = in.vasid = "x";
      // Copied before the hostile texts go in, so plain differs from in only in the texts.
      SoapEnvelopeInput plain = in;
      in.linked_id = t[0];
      in.sender = t[1];
      in.recipients = {t[2], t[3]};
      in.subject = t[0];
      in.content_type = t[3];
      plain.linked_id = plain.sender = plain.subject = plain.content_type = "x";
      // in's sender is emptied only when its slice is empty. plain must drop From as well, or the
      // '<' and '>' counts would differ by that element alone.
      if (in.sender.empty()) plain.sender.clear();  // no From
      plain.recipients = {"x", "x"};
      std::string fault = CheckSameShape(BuildSoapEnvelope(in), BuildSoapEnvelope(plain), "<>", "SOAP envelope");
      if (!fault.empty()) return fault;
      in.strip_white_space = true;
      // With stripping on, no CR or LF may appear anywhere in the envelope, including from the
      // hostile texts.
      if (BuildSoapEnvelope(in).find_first_of("\r\n") != std::string::npos) return "SOAP: a stripped line break";
      return CheckPacked(rest, RouteContentForm::Mime, "SOAP");
    }
    case 'A': {
      std::vector<std::string> t = Texts(text);
      Mm7RequestSettings settings;
      // The parity of the input length picks the schema; DeriveSchemaSwitches runs after it is
      // set.
      settings.schema = (rest.size() & 1) != 0 ? mm7ns::kRel5Mm7_1_0 : mm7ns::kDefaultSchema;
      DeriveSchemaSwitches(settings);
      SubmitRequestInput in;
      in.transaction_id = "x";
      SubmitRequestInput plain = in;
      in.sender = t[0];
      in.recipients = {t[1], t[2]};
      in.subject = t[3];
      plain.sender = "+1";
      plain.recipients = {"+2", "+3"};
      plain.subject = "x";
      // The address kinds may differ; their markup may not. A sender that
      // is no address (empty, "VASP:...") leaves SenderAddress out.
      std::string built = BuildSubmitRequestEnvelope(in, settings);
      if (built.find("<SenderAddress>") == std::string::npos) plain.sender.clear();
      std::string reference = BuildSubmitRequestEnvelope(plain, settings);
      return CheckSameShape(built, reference, "<>", "submitRequest");
    }
    case 'P': {
      std::vector<std::string> t = Texts(text);
      // The document is compared on '<', '>', the double quote, CR and LF, so a text may add none
      // of them.
      std::string fault = CheckSameShape(BuildPapDocument(t[0], {t[1], t[2]}, false),
                                         BuildPapDocument("x", {"x", "x"}, false), "<>\"\r\n", "PAP document");
      if (!fault.empty()) return fault;
      PapPartInput in;
      in.message_id = t[0];
      in.sender = t[1];
      in.to = {t[2]};
      in.cc = {t[3]};
      in.subject = t[0];
      in.transaction_id = t[1];
      PapPartInput plain;
      plain.message_id = plain.sender = plain.subject = plain.transaction_id = "x";
      plain.to = {"x"};
      plain.cc = {"x"};
      if (in.sender.empty()) plain.sender.clear();
      // Only line breaks are counted, so a text can neither add nor remove a header line.
      fault = CheckSameShape(BuildPapPartHeaders(in), BuildPapPartHeaders(plain), "\r\n", "PAP part head");
      if (!fault.empty()) return fault;
      return CheckPacked(rest, RouteContentForm::Mime, "PAP");
    }
    case 'F': {
      std::vector<std::string> t = Texts(text);
      RouteContent content;
      content.boundary = "B";
      // An empty first text is replaced by the reference's own sender "+1". Both forms share
      // boundary "B".
      std::string form = BuildFormPost(content, t[0].empty() ? "+1" : t[0], {t[1], t[2]}, t[3]);
      std::string fault = CheckSameShape(form, BuildFormPost(content, "+1", {"+2", "+3"}, "x"), "\r\n", "form");
      if (!fault.empty()) return fault;
      return CheckPacked(rest, RouteContentForm::FormData, "form");
    }
    case 's': {
      // rest.size() % 3 picks SoapForm value 0, 1 or 2 by input length. The status line and body
      // are split from the same text.
      Mm7StatusJudgement j = JudgeMm7Status(HttpStatusRest(text), HttpBody(text),
                                            static_cast<SoapForm>(rest.size() % 3), "2001,4000,4006,4007", "1000");
      // The report text is held to 1023 bytes without control bytes, besides the error and peer id
      // checks.
      if (j.status_text.size() > 1023 || HasControl(j.status_text)) return "MM7 status: report text unsafe";
      return CheckJudged(j.error, j.peer_id, "MM7 status");
    }
    case 'p': {
      std::string id = ReadPapMessageId(text);
      // A read message id must stay within 249 bytes and hold no control byte.
      if (id.size() > 249 || HasControl(id)) return "PAP answer: id unsafe";
      return "";
    }
    // Any other first byte selects no target and passes.
    default:
      return "";
  }
}

}  // namespace relay
