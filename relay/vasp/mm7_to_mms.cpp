// MM7 requests as MMS messages; see mm7_to_mms.h.
#include "relay/vasp/mm7_to_mms.h"

#include <cstdio>

#include "common/text/charsets.h"
#include "common/runtime/http_response.h"
#include "common/mms_encoder/mms_encoder.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/unique_names.h"
#include "relay/mms/message_ids.h"
#include "relay/mms/mime_to_wsp.h"
#include "relay/mms/mm7_xml.h"
#include "relay/mms/addresses.h"
#include "relay/store/message_origin.h"
#include "relay/store/message_records.h"
#include "relay/store/mm7_id_index.h"

namespace relay {
namespace {

using Bytes = std::vector<uint8_t>;

// Field codes of the MMS header fields this file writes, each followed by its value in the PDU;
// the test's decoder reads these back as Message-type, Transaction-id, MMS-version, From, To, Cc,
// Subject, Message-class, Priority and Delivery-report lines.
constexpr uint8_t kMessageType = 0x8C, kTransactionId = 0x98, kVersion = 0x8D, kMessageId = 0x8B, kDate = 0x85;
constexpr uint8_t kFrom = 0x89, kTo = 0x97, kCc = 0x82, kSubject = 0x96, kClass = 0x8A, kPriority = 0x8F;
constexpr uint8_t kDeliveryReport = 0x86, kReadReply = 0x90, kStatus = 0x95, kReadStatus = 0x9B;
constexpr uint8_t kContentType = 0x84;

// Text of an element; entities decoded when asked. CR, LF and NUL never
// survive: the values end up in lines of queue files.
std::string Element(std::string_view soap, std::string_view name, bool strip, size_t width, bool entities = false) {
  std::string value;
  GetXmlElementText(name, strip, soap, width, value);
  if (entities) common::DecodeXmlEntities(value);
  std::string clean;
  for (const char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') clean.push_back(c);
  }
  return clean;
}

// Applies the same CR, LF and NUL filter as Element, for text that does not come straight from a
// SOAP element, such as unescaped message ids and PAP header values.
std::string Clean(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

std::string Plmn(std::string address) {
  if (!address.empty() && address.find('@') == std::string::npos &&
      common::FindNoCase(address, "/TYPE=") == common::kNone) {
    address += "/TYPE=PLMN";
  }
  return address;
}

void Text(uint8_t field, std::string_view value, Bytes& pdu) {
  pdu.push_back(field);
  common::AppendMmsTextString(value, pdu);
}

// Writes the time as an MMS long integer after narrowing it to 32 bits.
void Date(int64_t now, Bytes& pdu) {
  pdu.push_back(kDate);
  common::EncodeLongInteger(static_cast<uint32_t>(now), pdu);
}

// From is a value-length field. An empty address gives length 1 and the insert-address token, so
// the test looks for the bytes 0x89 0x01 0x81. Otherwise the value is the 0x80 token followed by
// the text string, and its length is measured before it is appended so the prefix is right.
void From(std::string_view address, Bytes& pdu) {
  pdu.push_back(kFrom);
  if (address.empty()) {
    pdu.push_back(1);
    pdu.push_back(0x81);  // insert-address
    return;
  }
  Bytes value = {0x80};
  common::AppendMmsTextString(address, value);
  common::EncodeValueLength(static_cast<uint32_t>(value.size()), pdu);
  pdu.insert(pdu.end(), value.begin(), value.end());
}

// The optional application-addressing fields. Any one of them present also raises the MMS-version
// byte chosen by each builder.
struct Applic {
  std::string id, reply_id, aux;
  bool Any() const { return !id.empty() || !reply_id.empty() || !aux.empty(); }
  void Write(Bytes& pdu) const {
    if (!id.empty()) Text(0xB7, id, pdu);
    if (!reply_id.empty()) Text(0xB8, reply_id, pdu);
    if (!aux.empty()) Text(0xB9, aux, pdu);
  }
};

Applic ReadApplic(std::string_view soap) {
  return {Element(soap, "ApplicID", false, 100), Element(soap, "ReplyApplicID", false, 100),
          Element(soap, "AuxApplicInfo", false, 100)};
}

// Case-insensitive map from MMStatus text to the status byte: "Expired" gives 0x80, an empty
// status or "Retrieved" gives 0x81, "Rejected" gives 0x82, and any other text gives 0x84.
uint8_t StatusByte(std::string_view status) {
  if (common::EqualsNoCase(status, "Expired")) return 0x80;
  if (status.empty() || common::EqualsNoCase(status, "Retrieved")) return 0x81;
  if (common::EqualsNoCase(status, "Rejected")) return 0x82;
  return 0x84;
}

// Any status that starts with "Deleted", in any case, gives 0x81; every other status, including an
// empty one, gives 0x80.
uint8_t ReadStatusByte(std::string_view status) {
  return common::StartsWithNoCase(status, "Deleted") ? 0x81 : 0x80;
}

// The report's fields, common to delivery reports and read replies.
struct Report {
  std::string sender, recipient, message_id, status;
  Applic applic;
};

// A report goes only to the sender the SQL store recorded for its message
// (when a store is bound); to is who the report names, and is replaced by
// that sender. False with error and refusal set when the report is refused.
bool ToRecordedSender(std::string_view message_id, std::string& to, std::string& error, MM7Error* refusal) {
  std::string sender;
  // Replaces to only for kSender. kAsNamed leaves the named address in place, and the two refusal
  // cases leave to untouched. Any value outside these four cases is treated as accepted.
  switch (ReportTargetOf(message_id, to, &sender, "ProcessMM7Request")) {
    case ReportTarget::kAsNamed:
      return true;
    case ReportTarget::kSender:
      to = sender;
      return true;
    case ReportTarget::kDropped:
      error = "Message ID not found";
      if (refusal != nullptr) *refusal = MM7Error::kUnknownMessage;
      return false;
    case ReportTarget::kRetryLater:
      error = "Message ID not looked up: try again later";
      if (refusal != nullptr) *refusal = MM7Error::kTryLater;
      return false;
  }
  return true;
}

bool ReadReport(std::string_view soap, const MM7Context& context, Report& r, std::string& error,
                MM7Error* refusal) {
  r.sender = Element(soap, "Sender", true, 250, true);
  r.recipient = Element(soap, "Recipient", true, 150, true);
  r.message_id = Element(soap, "MessageID", false, 250);
  // Unescaping can bring back CR or LF, so the id is filtered again after it.
  if (context.escaped_ids) r.message_id = Clean(UnescapeMessageId(r.message_id));
  r.status = Element(soap, "MMStatus", false, 150);
  r.applic = ReadApplic(soap);
  // An empty Sender is refused before any id mapping or store look-up. refusal stays unset here,
  // so only error explains the failure.
  if (r.sender.empty()) {
    error = "No valid recipients";
    return false;
  }
  // The peer's id is mapped to the relay's own id first, so both the store look-up and the PDU use
  // the relay's form.
  r.message_id = MapReportedMessageId(r.message_id);
  return ToRecordedSender(r.message_id, r.sender, error, refusal);
}

void FillReport(const Report& r, const MM7Context& context, Bytes pdu, DeliveryRequest& out) {
  // out is reset first so that nothing from an earlier request survives. The PDU is taken by value
  // and moved in.
  out = DeliveryRequest();
  // The report is delivered to the report's Sender, which ToRecordedSender may have replaced, and
  // is sent in the name of its Recipient, the party the report is about.
  out.recipients = {Plmn(r.sender)};
  out.sender_account = "VASP:" + context.account;
  out.sender_address = r.recipient;
  out.origin_text = context.peer;
  out.message_number = NextRandomId();
  // A report on a message of this relay names it; any other takes an id of
  // its own, as the store accepts only its own form.
  out.store_id = ReportStoreId(r.message_id, out.message_number, context.now);
  out.message_id = r.message_id;
  out.pdu = std::move(pdu);
}

struct Fields {
  std::string sender, subject, message_class, priority, delivery_report, read_reply, submitter;
  Applic applic;
};

bool BuildSend(const Fields& f, std::string_view content, const std::vector<std::string>& lines,
               const MM7Context& context, DeliveryRequest& out, std::string& error) {
  out = DeliveryRequest();
  out.message_number = NextRandomId();
  // The message id is the store id joined to the host name, for example "<20-character store
  // id>@relay.example" in the test.
  out.store_id = NewStoreId(out.message_number, context.now);
  out.message_id = out.store_id + "@" + GetHostName();
  const std::string sender = ApplySenderRule(f.sender, context.record);

  Bytes& pdu = out.pdu;
  pdu = {kMessageType, 0x80};
  char number[16];
  // The transaction id is the message number as eight upper-case hex digits, so message number
  // 0x1A2B gives "00001A2B".
  std::snprintf(number, sizeof number, "%08X", out.message_number);
  Text(kTransactionId, number, pdu);
  pdu.push_back(kVersion);
  // 0x90 is decoded as "MMS-version: 1.0" and 0x93 as "1.3", the latter written only when an
  // application field is present.
  pdu.push_back(f.applic.Any() ? 0x93 : 0x90);
  Text(kMessageId, out.message_id, pdu);
  Date(context.now, pdu);
  From(Plmn(sender), pdu);
  // With ten or more recipient lines no To or Cc header is written at all, although every line
  // still becomes a recipient further down.
  if (lines.size() < 10) {
    for (const std::string& line : lines) {
      uint8_t field = 0;
      // Only lines that begin "TO: " or "CC: ", in any case, become headers. A line such as "D-CC:
      // +2/TYPE=PLMN" is skipped here but still receives the message.
      if (common::StartsWithNoCase(line, "TO: ")) field = kTo;
      if (common::StartsWithNoCase(line, "CC: ")) field = kCc;
      if (field == 0) continue;
      // The address is taken from position 3, the blank after the colon, onward from where
      // SkipBlanks moves that start.
      const std::string_view address = std::string_view(line).substr(common::SkipBlanks(line, 3));
      Text(field, address, pdu);
    }
  }
  if (!f.subject.empty()) {
    pdu.push_back(kSubject);
    // RFC 2047 encoded words are decoded to raw bytes and inserted as the value, so
    // "=?utf-8?Q?caf=C3=A9?=" arrives as "café".
    const Bytes encoded = common::DecodeEncodedWords(f.subject);
    pdu.insert(pdu.end(), encoded.begin(), encoded.end());
  }
  struct Code {
    const char* text;
    uint8_t code;
  };
  // Matching is case-insensitive and stops at the first hit. Both spellings give the advertisement
  // code. A class that matches nothing writes no header, and the priority loop below works the
  // same way.
  for (const Code& c : {Code{"Personal", 0x80}, Code{"Advertisement", 0x81}, Code{"Advertizement", 0x81},
                        Code{"Informational", 0x82}, Code{"Auto", 0x83}}) {
    if (common::EqualsNoCase(f.message_class, c.text)) {
      pdu.push_back(kClass);
      pdu.push_back(c.code);
      break;
    }
  }
  for (const Code& c : {Code{"Low", 0x80}, Code{"Normal", 0x81}, Code{"High", 0x82}}) {
    if (common::EqualsNoCase(f.priority, c.text)) {
      pdu.push_back(kPriority);
      pdu.push_back(c.code);
      break;
    }
  }
  if (!f.delivery_report.empty()) {
    pdu.push_back(kDeliveryReport);
    // A true value gives 0x80, read back as "Yes"; any other non-empty value gives 0x81.
    pdu.push_back(common::IsTrueValue(f.delivery_report) ? 0x80 : 0x81);
  }
  // The read-reply request is dropped entirely when read receipts are turned off for the relay.
  if (!f.read_reply.empty() && context.read_receipts) {
    pdu.push_back(kReadReply);
    pdu.push_back(common::IsTrueValue(f.read_reply) ? 0x80 : 0x81);
  }
  f.applic.Write(pdu);

  MimeToWspOptions options;
  options.application_id = f.applic.id;
  options.reply_application_id = f.applic.reply_id;
  options.next_random_id = NextRandomId;
  options.files = InstalledContentTypeFiles();
  WspEntity entity;
  if (!ParseMimeMultipart(content, options, entity)) {
    error = "Insufficient memory at server";
    return false;
  }
  pdu.push_back(kContentType);
  // A multipart entity already carries its own WSP content type and multipart body, so both are
  // copied as they stand.
  if (entity.part_count > 0) {
    pdu.insert(pdu.end(), entity.content_type.begin(), entity.content_type.end());
    pdu.insert(pdu.end(), entity.body.begin(), entity.body.end());
  } else {
    // A single part is wrapped in a one-part multipart: first the uintvar length of the part's
    // headers (its content type plus its other headers), then the uintvar length of its data, then
    // the headers and the data. A missing content type takes a one-byte default.
    pdu.push_back(0xA3);  // application/vnd.wap.multipart.mixed, one part
    pdu.push_back(0x01);
    const Bytes type = entity.content_type.empty() ? Bytes{0x80} : entity.content_type;
    common::EncodeUintvar(static_cast<uint32_t>(type.size() + entity.headers.size()), pdu);
    common::EncodeUintvar(static_cast<uint32_t>(entity.body.size()), pdu);
    pdu.insert(pdu.end(), type.begin(), type.end());
    pdu.insert(pdu.end(), entity.headers.begin(), entity.headers.end());
    pdu.insert(pdu.end(), entity.body.begin(), entity.body.end());
  }
  // The size limit is checked only after the whole PDU has been built. On this failure out already
  // holds the PDU and ids but no recipients.
  if (pdu.size() > common::kMaxMmsPduBytes) {
    error = "Insufficient memory at server";
    return false;
  }
  out.recipients = lines;
  out.sender_account = "VASP:" + context.account;
  out.sender_address = sender;
  out.origin_text = context.peer;
  out.submitter_text = f.submitter;
  return true;
}

}  // namespace

std::string MapReportedMessageId(std::string_view id) {
  std::string mapped(id);
  // An empty id is returned as it is, without any look-up.
  if (!mapped.empty()) MapPeerMessageId(id, mapped);
  return mapped;
}

std::string ApplySenderRule(std::string sender, const quibdll::VaspAccountRecord& record) {
  return ApplyVaspSenderRule(sender, record.DefaultSender(), record.ForceSender());
}

bool ConvertDeliveryReport(std::string_view soap, const MM7Context& context, DeliveryRequest& out,
                           std::string& error, MM7Error* refusal) {
  Report r;
  if (!ReadReport(soap, context, r, error, refusal)) return false;
  // The 0x86 message type is the m-delivery-ind named in the header. It goes To the party the
  // report is about, with that party given its PLMN suffix.
  Bytes pdu = {kMessageType, 0x86, kVersion, static_cast<uint8_t>(r.applic.Any() ? 0x93 : 0x90)};
  Text(kMessageId, r.message_id, pdu);
  Text(kTo, Plmn(r.recipient), pdu);
  Date(context.now, pdu);
  pdu.push_back(kStatus);
  pdu.push_back(StatusByte(r.status));
  r.applic.Write(pdu);
  FillReport(r, context, std::move(pdu), out);
  return true;
}

bool ConvertReadReply(std::string_view soap, const MM7Context& context, DeliveryRequest& out, std::string& error,
                      MM7Error* refusal) {
  Report r;
  if (!ReadReport(soap, context, r, error, refusal)) return false;
  // The read reply runs the other way round: From is the report's Recipient and To is its Sender.
  // Without application fields the version byte is 0x92 rather than the 0x90 used for delivery
  // reports.
  Bytes pdu = {kMessageType, 0x87, kVersion, static_cast<uint8_t>(r.applic.Any() ? 0x93 : 0x92)};
  Text(kMessageId, r.message_id, pdu);
  From(Plmn(r.recipient), pdu);
  Text(kTo, Plmn(r.sender), pdu);
  Date(context.now, pdu);
  pdu.push_back(kReadStatus);
  pdu.push_back(ReadStatusByte(r.status));
  r.applic.Write(pdu);
  FillReport(r, context, std::move(pdu), out);
  return true;
}

bool ConvertSubmission(std::string_view soap, std::string_view content, std::vector<std::string> lines,
                       const MM7Context& context, DeliveryRequest& out, std::string& error) {
  Fields f;
  // The sender is taken from the first of SenderAddress, Sender and From that is non-empty.
  f.sender = Element(soap, "SenderAddress", true, 250, true);
  if (f.sender.empty()) f.sender = Element(soap, "Sender", true, 250, true);
  if (f.sender.empty()) f.sender = Element(soap, "From", true, 250, true);
  f.submitter = Element(soap, "VASPID", false, 150);
  f.message_class = Element(soap, "MessageClass", false, 100);
  // The hyphenated v0.09 element names are read only when the plain name is empty and the account
  // uses v0.09.
  if (f.message_class.empty() && context.v009) f.message_class = Element(soap, "Message-Class", false, 100);
  f.priority = Element(soap, "Priority", false, 100);
  f.subject = Element(soap, "Subject", false, 250, true);
  f.delivery_report = Element(soap, "DeliveryReport", false, 100);
  if (f.delivery_report.empty() && context.v009) f.delivery_report = Element(soap, "Delivery-Report", false, 100);
  f.read_reply = Element(soap, "ReadReply", false, 100);
  if (f.read_reply.empty() && context.v009) f.read_reply = Element(soap, "Read-Reply", false, 100);
  f.applic = ReadApplic(soap);
  return BuildSend(f, content, lines, context, out, error);
}

bool ConvertPapRequest(std::string_view content, std::vector<std::string> lines, const MM7Context& context,
                       DeliveryRequest& out, std::string& transaction_id, std::string& error, MM7Error* refusal) {
  const size_t block = content.find("\r\n\r\n");
  // The header block ends just after the CRLF of the last header line, so that line keeps its
  // terminator. Without a blank line the whole content counts as headers.
  const std::string_view headers = content.substr(0, block == std::string_view::npos ? content.size() : block + 2);
  auto header = [&](std::string_view name, size_t width) { return Clean(common::GetHttpHeader(headers, name, width)); };
  const std::string id = header("X-Mms-Transaction-ID:", 250);
  // An absent header leaves the caller's transaction_id as it was. An id that is found is kept
  // even if the conversion fails afterward.
  if (!id.empty()) transaction_id = id;
  const std::string type = header("X-MMS-Message-Type:", 8192);
  if (common::StartsWithNoCase(type, "m-delivery-ind")) {
    if (lines.empty()) {
      error = "No valid recipients";
      return false;
    }
    const std::string message_id = MapReportedMessageId(header("Message-ID:", 250));
    // The first recipient line is replaced by the recorded sender when the store knows one. On a
    // refusal nothing is built.
    if (!ToRecordedSender(message_id, lines.front(), error, refusal)) return false;
    const std::string to = header("To:", 250);
    // A PAP delivery report never carries application fields, so the version byte is always 0x90.
    Bytes pdu = {kMessageType, 0x86, kVersion, 0x90};
    Text(kMessageId, message_id, pdu);
    Text(kTo, Plmn(to), pdu);
    Date(context.now, pdu);
    pdu.push_back(kStatus);
    pdu.push_back(StatusByte(header("X-MMS-Status:", 50)));
    Report r;
    r.sender = lines.front();
    r.recipient = to;
    r.message_id = message_id;
    FillReport(r, context, std::move(pdu), out);
    // This overrides the recipient FillReport set, so the first line is used exactly as given,
    // without a PLMN suffix added.
    out.recipients = {lines.front()};
    return true;
  }
  if (!type.empty() && !common::StartsWithNoCase(type, "m-send-req") &&
      !common::StartsWithNoCase(type, "m-deliver-req")) {
    DebugLog("ConvertPapRequest", "Unsupported Logica PAP request");
    error = "Unsupported Logica PAP request";
    return false;
  }
  Fields f;
  f.sender = header("From:", 250);
  f.message_class = header("X-Mms-Message-Class:", 100);
  f.priority = header("X-Mms-Priority:", 100);
  f.subject = header("Subject:", 250);
  f.delivery_report = header("X-Mms-Delivery-Report:", 100);
  f.read_reply = header("X-Mms-Read-Reply:", 100);
  // PAP submissions carry neither application fields nor a submitter. The whole content, including
  // the header lines just read, is passed on as the MIME entity.
  return BuildSend(f, content, lines, context, out, error);
}

}  // namespace relay
