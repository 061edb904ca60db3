// MM7 requests of the outbound routes.
#include "relay/routes/mm7/mm7_request.h"

#include <cstdio>
#include <new>
#include <span>

#include "common/queue/retry_schedule.h"
#include "common/strings/dates.h"
#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "common/wsp/wsp_codec.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/unique_names.h"
#include "relay/mms/message_ids.h"
#include "relay/mms/message_types.h"
#include "relay/mms/mm7_xml.h"
#include "relay/mms/send_req_fields.h"
#include "relay/mms/wsp_mime.h"
#include "relay/routes/route_config.h"
#include "relay/routes/route_content.h"
#include "relay/routes/route_outcomes.h"
#include "relay/routes/route_services.h"
#include "relay/vasp/mm7_namespaces.h"

namespace relay {
namespace {

// The XML Schema namespaces of 2001 declared on the Envelope element. The three limits cut the
// Subject, the ApplicID fields and each address, in octets.
constexpr const char* kXmlSchema = mm7ns::kXmlSchema2001;
constexpr const char* kXmlSchemaInstance = mm7ns::kXmlSchemaInstance2001;
constexpr size_t kMaxSubject = 149;
constexpr size_t kMaxApplicId = 99;
constexpr size_t kMaxAddress = 1023;

// The text is copied and then escaped in place, leaving the caller's text unchanged.
std::string Escaped(std::string_view text) {
  std::string out(text);
  common::EscapeXmlText(out);
  return out;
}

// A one-byte field of the queued PDU. Callers compare it against 128, 129 and so on, so any other
// value maps to their default branch.
int ShortValue(const RouteMessage& message, uint8_t field) {
  return MmsShortFieldValue(std::span<const uint8_t>(message.pdu), field);
}

std::string ApplicId(const RouteMessage& message, uint8_t field) {
  return MmsTextFieldValue(std::span<const uint8_t>(message.pdu), field, kMaxApplicId);
}

// The Subject field as UTF-8, empty when there is none.
std::string SubjectOf(const RouteMessage& message) {
  return MmsSubjectUtf8(std::span<const uint8_t>(message.pdu), kMaxSubject);
}

bool HasSuffixType(std::string_view address) { return common::FindNoCase(address, "/TYPE=") != common::kNone; }

// The first hop always uses the "soap-env" prefix and an xsi:schemaLocation, ignoring the
// configured prefix and namespace keys. Other hops use NSSoapEnvelope and declare each namespace
// prefix that is not empty. The transaction ID is message-ID escaped for the two REL-5 schemas,
// then XML-escaped. With strip_white_space every CR LF is removed once the whole envelope is
// built.
std::string Envelope(const VaspRouteConfig& config, const Mm7RequestSettings& s, std::string_view transaction_id,
                     std::string_view body) {
  const std::string env = config.first_hop ? "soap-env" : s.env_prefix;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  out += "<" + env + ":Envelope xmlns:" + env + "=\"" + mm7ns::kSoapEnvelope + "\"";
  if (config.first_hop) {
    out += std::string(" xmlns:xsi=\"") + kXmlSchemaInstance + "\" xsi:schemaLocation=\"" +
           mm7ns::kSoapEnvelope + " soap-envelope.xsd\"";
  } else {
    if (!s.ns_xml_schema.empty()) out += " xmlns:" + s.ns_xml_schema + "=\"" + kXmlSchema + "\"";
    if (!s.ns_xml_schema_instance.empty()) {
      out += " xmlns:" + s.ns_xml_schema_instance + "=\"" + kXmlSchemaInstance + "\"";
    }
  }
  out += ">\r\n<" + env + ":Header>\r\n";
  std::string id = Escaped(s.escape_ids ? EscapeMessageId(transaction_id) : std::string(transaction_id));
  // A configured prefix gives a prefixed TransactionID that declares its own namespace; otherwise
  // the schema is the element's default namespace.
  if (!s.ns_transaction_id.empty()) {
    const std::string& t = s.ns_transaction_id;
    out += "<" + t + ":TransactionID " + env + ":mustUnderstand=\"1\" xmlns:" + t + "=\"" + s.schema + "\">" + id +
           "</" + t + ":TransactionID>\r\n";
  } else {
    out += "<TransactionID xmlns=\"" + s.schema + "\" " + env + ":mustUnderstand=\"1\">" + id +
           "</TransactionID>\r\n";
  }
  out += "</" + env + ":Header>\r\n<" + env + ":Body>\r\n";
  out += body;
  out += "</" + env + ":Body>\r\n</" + env + ":Envelope>\r\n";
  if (config.strip_white_space) StripCrLf(out);
  return out;
}

// The tag name appears twice in the format, so the 96-byte buffer limits how long an element name
// can be.
std::string UtcStamp(const char* element) {
  common::CalendarTime t = common::UtcFromEpoch(plat::NowEpochSeconds());
  char text[96];
  std::snprintf(text, sizeof text, "<%s>%04d-%02d-%02dT%02d:%02d:%02dZ</%s>\r\n", element, t.year, t.month,
                t.day, t.hour, t.minute, t.second, element);
  return text;
}

// These read message fields that BuildMm7Request fills from the PDU before any body is built. An
// empty one gives no element.
std::string ApplicIdElements(const RouteMessage& message) {
  std::string out;
  if (!message.applic_id.empty()) out += "<ApplicID>" + Escaped(message.applic_id) + "</ApplicID>\r\n";
  if (!message.reply_applic_id.empty()) {
    out += "<ReplyApplicID>" + Escaped(message.reply_applic_id) + "</ReplyApplicID>\r\n";
  }
  return out;
}

// A report travels back to the original sender, so message.sender is written as the Recipient and
// the batch's first recipient as the Sender. That Sender is left out when it starts with "VASP:".
// Read replies always carry TimeStamp; delivery reports carry Date unless the schema uses
// TimeStamp. The status is read from field 0x9B for read replies and 0x95 for delivery reports. An
// unlisted value gives Indeterminate, in both MMStatus and StatusText.
std::string ReportBody(const Mm7RequestSettings& s, const RouteMessage& message, const RouteBatch& batch,
                       bool read_reply, const std::string& aux) {
  const char* name = read_reply ? "ReadReplyReq" : "DeliveryReportReq";
  std::string out = std::string("<") + name + " xmlns=\"" + s.schema + "\">\r\n";
  out += "<MM7Version>" + Escaped(s.mm7_version) + "</MM7Version>\r\n";
  std::string id = s.escape_ids ? EscapeMessageId(message.message_id) : message.message_id;
  out += "<MessageID>" + Escaped(id) + "</MessageID>\r\n";
  out += "<Recipient>\r\n" + Mm7AddressElement(message.sender, s) + "</Recipient>\r\n";
  const std::string& addressee = message.recipients[batch.first];
  if (!common::StartsWithNoCase(addressee, "VASP:")) {
    out += "<Sender>\r\n" + Mm7AddressElement(addressee, s) + "</Sender>\r\n";
  }
  out += UtcStamp(read_reply || s.use_time_stamp ? "TimeStamp" : "Date");
  int status = ShortValue(message, read_reply ? 0x9B : 0x95);
  const char* word = "Indeterminate";
  if (read_reply) {
    if (status == 128) word = "Read";
    if (status == 129) word = "Deleted";
  } else {
    if (status == 128) word = "Expired";
    if (status == 129) word = "Retrieved";
    if (status == 130) word = "Rejected";
  }
  out += std::string("<MMStatus>") + word + "</MMStatus>\r\n";
  out += std::string("<StatusText>") + word + "</StatusText>\r\n";
  if (s.applic_ids) out += ApplicIdElements(message) + aux;
  out += std::string("</") + name + ">\r\n";
  return out;
}

// With Cc supported, Bcc not forced and header recipients present, the "TO:" lines come first,
// then the "CC:" lines. An address outside this batch is marked displayOnly, and batch recipients
// missing from the headers go to Bcc. Example: headers TO:a, CC:b and batch [a, c] give To a, Cc b
// displayOnly, Bcc c. Otherwise the whole batch shares one To element, or one Bcc when Bcc is
// forced. Matching ignores case.
std::string Recipients(const VaspRouteConfig& config, const Mm7RequestSettings& s, const RouteMessage& message,
                       const RouteBatch& batch) {
  std::string out = "<Recipients>\r\n";
  auto in_batch = [&](std::string_view address) {
    for (size_t i = batch.first; i < batch.end; ++i) {
      if (common::EqualsNoCase(message.recipients[i], address)) return true;
    }
    return false;
  };
  if (config.support_cc && !config.force_bcc && !message.header_recipients.empty()) {
    std::vector<std::string> listed;
    for (const char* kind : {"TO:", "CC:"}) {
      const char* tag = kind[0] == 'T' ? "To" : "Cc";
      for (const std::string& line : message.header_recipients) {
        if (!common::StartsWithNoCase(line, kind)) continue;
        std::string address = line.substr(std::string_view(kind).size());
        listed.push_back(address);
        out += std::string("<") + tag + ">\r\n" +
               Mm7AddressElement(address, s, in_batch(address) ? "" : " displayOnly=\"true\"") + "</" + tag +
               ">\r\n";
      }
    }
    for (size_t i = batch.first; i < batch.end; ++i) {
      bool is_listed = false;
      for (const std::string& address : listed) is_listed = is_listed || common::EqualsNoCase(address, message.recipients[i]);
      if (!is_listed) out += "<Bcc>\r\n" + Mm7AddressElement(message.recipients[i], s) + "</Bcc>\r\n";
    }
  } else {
    const char* tag = config.force_bcc ? "Bcc" : "To";
    out += std::string("<") + tag + ">\r\n";
    for (size_t i = batch.first; i < batch.end; ++i) out += Mm7AddressElement(message.recipients[i], s);
    out += std::string("</") + tag + ">\r\n";
  }
  out += "</Recipients>\r\n";
  return out;
}

// Any value other than 128, 129 or 130, including an absent field, writes no Priority element.
const char* PriorityElement(int priority) {
  if (priority == 128) return "<Priority>Low</Priority>\r\n";
  if (priority == 129) return "<Priority>Normal</Priority>\r\n";
  if (priority == 130) return "<Priority>High</Priority>\r\n";
  return "";
}

}  // namespace

// escape_ids is set for the two REL-5 schemas named in mm7ns. TimeStamp is used for REL-5-MM7-1-4
// and REL-6-MM7-1-1. The ApplicID elements are written for REL-6-MM7-1-N when N starts with a
// digit and is at least 4. For example, "...REL-6-MM7-1-4" gives rest "4", which turns them on,
// while "-1-3" does not. This must run after s.schema is set.
void DeriveSchemaSwitches(Mm7RequestSettings& s) {
  const std::string& ns = s.schema;
  s.escape_ids = common::EqualsNoCase(ns, mm7ns::kRel5Mm7_1_0) || common::EqualsNoCase(ns, mm7ns::kRel5Mm7_1_1);
  const std::string base = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/";
  s.use_time_stamp = common::EqualsNoCase(ns, base + "REL-5-MM7-1-4") || common::EqualsNoCase(ns, base + "REL-6-MM7-1-1");
  s.applic_ids = false;
  const std::string rel6 = base + "REL-6-MM7-1-";
  if (common::StartsWithNoCase(ns, rel6)) {
    std::string_view rest = std::string_view(ns).substr(rel6.size());
    s.applic_ids = !rest.empty() && rest[0] >= '0' && rest[0] <= '9' && common::DecimalValue(rest) >= 4;
  }
}

// A key that is present but empty returns empty rather than the default, so the prefix, version
// and schema are checked again and refilled. Each [VASP] value is cut at the length given. The
// QUIB keys change their defaults only when they are not empty.
Mm7RequestSettings ReadMm7RequestSettings(const VaspRouteConfig& config) {
  Mm7RequestSettings s;
  const auto keys = pradlo::IniGetSection(config.ini_path, "VASP");
  s.env_prefix = SectionValue(keys, "NSSoapEnvelope", 49, "env");
  if (s.env_prefix.empty()) s.env_prefix = "env";
  s.ns_xml_schema = SectionValue(keys, "NSXMLSchema", 49);
  s.ns_xml_schema_instance = SectionValue(keys, "NSXMLSchemaInstance", 49);
  s.ns_transaction_id = SectionValue(keys, "NSMM7TransactionID", 49);
  s.mm7_version = SectionValue(keys, "MM7Version", 249, "5.5.0");
  if (s.mm7_version.empty()) s.mm7_version = "5.5.0";
  s.schema = SectionValue(keys, "MM7Schema", 499, mm7ns::kDefaultSchema);
  if (s.schema.empty()) s.schema = mm7ns::kDefaultSchema;
  s.deliver_req = pradlo::IniValueIsTrue(SectionValue(keys, "mm7DeliverReq", 20));
  s.submit_req = pradlo::IniValueIsTrue(SectionValue(keys, "mm7SubmitReq", 20));
  s.route_sender = SectionValue(keys, "SenderAddress", 149);
  s.vaspid = SectionValue(keys, "VASPID", 249);
  s.vasid = SectionValue(keys, "VASID", 249);
  s.service_code = SectionValue(keys, "ServiceCode", 249);
  s.message_class = SectionValue(keys, "MessageClass", 249);
  s.charged_party = SectionValue(keys, "ChargedParty", 249);
  s.reverse_charging = pradlo::IniValueIsTrue(SectionValue(keys, "ReverseCharging", 20));
  s.additional = pradlo::IniGetSection(config.ini_path, "AdditionalSettings");
  std::string length = pradlo::QuibIniGetProfileString("QUIB", "ShortCodeMaxLength");
  // A negative length clamps to 0, so no address counts as a short code.
  if (!length.empty()) s.short_code_max_length = static_cast<uint32_t>(std::max(0, common::DecimalValue(length)));
  std::string read_receipt = pradlo::QuibIniGetProfileString("QUIB", "EnableReadReceipt");
  if (!read_receipt.empty()) s.enable_read_receipt = pradlo::IniValueIsTrue(read_receipt);
  s.host_name = GetHostName();
  std::string phrase = pradlo::QuibIniGetProfileString("TranslateText", "MultimediaMessage");
  if (!phrase.empty()) s.subject_default = phrase;
  DeriveSchemaSwitches(s);
  return s;
}

// An address holding "@" is an RFC2822Address. Otherwise "/TYPE=..." is cut off. A non-empty value
// not starting with "+" and no longer than ShortCodeMaxLength is a ShortCode; anything else is a
// Number. For example, "12345/TYPE=PLMN" with length 5 gives ShortCode 12345. The REL-5 schemas
// drop a Number's leading "+". line_end=false is used for the value nested in SenderAddress.
std::string Mm7AddressElement(std::string_view address, const Mm7RequestSettings& s,
                              std::string_view attributes, bool line_end) {
  std::string_view text = address.substr(0, kMaxAddress);
  const char* tag;
  std::string value;
  if (text.find('@') != std::string_view::npos) {
    tag = "RFC2822Address";
    value = std::string(text);
  } else {
    value = std::string(WithoutTypeSuffix(text));
    if (!value.empty() && value[0] != '+' && value.size() <= s.short_code_max_length) {
      tag = "ShortCode";
    } else {
      tag = "Number";
      if (s.escape_ids && !value.empty() && value[0] == '+') value.erase(0, 1);
    }
  }
  std::string out = std::string("<") + tag + std::string(attributes) + ">" + Escaped(value) + "</" + tag + ">";
  if (line_end) out += "\r\n";
  return out;
}

// message is changed too: its ApplicID fields and subject are filled in here. Delivery reports and
// read replies return early. They get a temporary "RANDOM-temp@host" transaction ID, and their
// body is the envelope alone, with no content. Any bad_alloc thrown while building becomes
// NoMemory.
Mm7BuildResult BuildMm7Request(const VaspRouteConfig& config, const Mm7RequestSettings& s,
                               RouteMessage& message, const RouteBatch& batch, Mm7Request& out) {
  try {
    out = Mm7Request();
    message.applic_id = ApplicId(message, 0xB7);
    message.reply_applic_id = ApplicId(message, 0xB8);
    std::string aux_info = ApplicId(message, 0xB9);
    std::string aux = aux_info.empty() ? "" : "<AuxApplicInfo>" + Escaped(aux_info) + "</AuxApplicInfo>\r\n";
    char id[400];
    if (message.type == kMmsDeliveryInd || message.type == kMmsReadRecInd || message.type == kMmsReadOrigInd) {
      bool read_reply = message.type != kMmsDeliveryInd;
      out.kind = read_reply ? Mm7RequestKind::ReadReply : Mm7RequestKind::DeliveryReport;
      std::snprintf(id, sizeof id, "%08X-temp@%s", NextRandomId(), s.host_name.c_str());
      out.envelope = Envelope(config, s, id, ReportBody(s, message, batch, read_reply, aux));
      out.body = out.envelope;
      return Mm7BuildResult::Ok;
    }
    uint8_t type = message.type;
    // deliver_req is tested first, so it wins when both keys are true. Without either, the queued
    // type decides, and only a RetrieveConf type gives DeliverReq.
    if (s.deliver_req) type = kMmsRetrieveConf;
    else if (s.submit_req) type = kMmsSendReq;
    out.kind = type == kMmsRetrieveConf ? Mm7RequestKind::Deliver : Mm7RequestKind::Submit;

    // The message's content as MIME.
    MimeOptions options;
    options.strict = true;
    options.mm7_quoted_printable_ok = Settings().MM7QuotedPrintableOK;
    RouteContent content;
    // The content is prepared before any XML is written, so an undecodable or oversized message
    // fails without a half-built request.
    switch (PrepareRouteContent(message.pdu, RouteContentForm::Mime, config.single_level_multipart, options,
                                content)) {
      case RouteContentResult::Ok: break;
      case RouteContentResult::Undecodable: return Mm7BuildResult::Undecodable;
      case RouteContentResult::NoMemory: return Mm7BuildResult::NoMemory;
    }
    out.boundary = content.boundary;

    // The sender.
    std::string sender = message.sender;
    if (config.force_sender_address || sender.empty()) {
      sender = s.route_sender;
      if (!sender.empty() && !HasSuffixType(sender) && sender.find('@') == std::string::npos) sender += "/TYPE=PLMN";
    }
    // A "VASP:" account name, even one from the route, leaves the request with no sender element.
    if (common::StartsWithNoCase(sender, "VASP:")) sender.clear();

    std::string subject = SubjectOf(message);
    if (subject.empty()) subject = s.subject_default;
    // The original message.sender is embedded, not the forced route sender.
    if (config.force_sender_address && config.embed_sender_address) EmbedSenderAddress(message.sender, subject);
    message.subject = subject;
    const std::string subject_xml = Escaped(subject);
    const int priority = ShortValue(message, 0x8F);

    std::string body;
    if (out.kind == Mm7RequestKind::Deliver) {
      body = "<DeliverReq xmlns=\"" + s.schema + "\">\r\n<MM7Version>" + Escaped(s.mm7_version) + "</MM7Version>\r\n";
      if (!sender.empty()) body += "<Sender>\r\n" + Mm7AddressElement(sender, s) + "</Sender>\r\n";
      body += Recipients(config, s, message, batch);
      body += PriorityElement(priority);
      body += "<Subject>" + subject_xml + "</Subject>\r\n";
      if (s.applic_ids) body += ApplicIdElements(message) + aux;
      body += "<Content href=\"cid:mms_cid\" />\r\n</DeliverReq>\r\n";
    } else {
      body = "<SubmitReq xmlns=\"" + s.schema + "\">\r\n<MM7Version>" + Escaped(s.mm7_version) + "</MM7Version>\r\n";
      body += "<SenderIdentification>\r\n";
      if (!s.vaspid.empty()) body += "<VASPID>" + Escaped(s.vaspid) + "</VASPID>\r\n";
      if (!s.vasid.empty()) body += "<VASID>" + Escaped(s.vasid) + "</VASID>\r\n";
      if (!sender.empty()) {
        body += "<SenderAddress>";
        // The REL-5 schemas write the bare address text without its type suffix; later schemas
        // nest an address element.
        body += s.escape_ids ? Escaped(WithoutTypeSuffix(sender)) : Mm7AddressElement(sender, s, {}, false);
        body += "</SenderAddress>\r\n";
      }
      body += "</SenderIdentification>\r\n";
      body += Recipients(config, s, message, batch);
      if (!s.service_code.empty()) body += "<ServiceCode>" + Escaped(s.service_code) + "</ServiceCode>\r\n";
      // A MessageClass of "None" writes no element at all. An empty key falls back to the PDU's
      // field 0x8A.
      if (!s.message_class.empty()) {
        if (!common::EqualsNoCase(s.message_class, "None")) {
          body += "<MessageClass>" + Escaped(s.message_class) + "</MessageClass>\r\n";
        }
      } else {
        switch (ShortValue(message, 0x8A)) {
          case 128: body += "<MessageClass>Personal</MessageClass>\r\n"; break;
          case 129: body += "<MessageClass>Advertisement</MessageClass>\r\n"; break;
          case 130: body += "<MessageClass>Informational</MessageClass>\r\n"; break;
          case 131: body += "<MessageClass>Auto</MessageClass>\r\n"; break;
          default: break;
        }
      }
      // Only a true request sets delivery_report_asked. An explicit false is written only outside
      // the REL-5 schemas, and the ReadReply below follows the same rule.
      int delivery_report = ShortValue(message, 0x86);
      if (delivery_report == 128) {
        body += "<DeliveryReport>true</DeliveryReport>\r\n";
        out.delivery_report_asked = true;
      } else if (delivery_report == 129 && !s.escape_ids) {
        body += "<DeliveryReport>false</DeliveryReport>\r\n";
      }
      if (s.enable_read_receipt) {
        int read_report = ShortValue(message, 0x90);
        if (read_report == 128) body += "<ReadReply>true</ReadReply>\r\n";
        else if (read_report == 129 && !s.escape_ids) body += "<ReadReply>false</ReadReply>\r\n";
      }
      body += PriorityElement(priority);
      body += "<Subject>" + subject_xml + "</Subject>\r\n";
      // A configured ChargedParty takes precedence over ReverseCharging.
      if (!s.charged_party.empty()) {
        body += "<ChargedParty>" + Escaped(s.charged_party) + "</ChargedParty>\r\n";
      } else if (s.reverse_charging) {
        body += "<ChargedParty>Recipient</ChargedParty>\r\n";
      }
      if (s.applic_ids) body += ApplicIdElements(message) + aux;
      body += "<Content href=\"cid:mms_cid\" />\r\n";
      for (const auto& [name, value] : s.additional) {
        // Element names come from the operator's file; values are escaped.
        if (name.empty()) continue;
        body += value.empty() ? "<" + name + "/>\r\n" : "<" + name + ">" + Escaped(value) + "</" + name + ">\r\n";
      }
      body += "</SubmitReq>\r\n";
    }
    // Submit and deliver requests get a transaction ID of the form "timestamp-RANDOM@host".
    // snprintf cuts a host name that would overflow the 400-byte buffer.
    std::snprintf(id, sizeof id, "%s-%08X@%s", common::FormatTimestamp(common::QueueTimeFromEpoch(plat::NowEpochSeconds())).c_str(),
                  NextRandomId(), s.host_name.c_str());
    out.envelope = Envelope(config, s, id, body);

    RelatedRoot root;
    // Only the first hop gives the SOAP root part a Content-ID.
    if (config.first_hop) root.content_id = "<mm7-submit>";
    out.body = PackMultipartRelated(content, out.envelope, config.single_level_multipart, root);
    return Mm7BuildResult::Ok;
  } catch (const std::bad_alloc&) {
    return Mm7BuildResult::NoMemory;
  }
}

}  // namespace relay
