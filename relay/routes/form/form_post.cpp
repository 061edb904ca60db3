// The form upload and the submitRequest envelope.
#include "relay/routes/form/form_post.h"

#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "relay/mms/mm7_xml.h"
#include "relay/routes/route_outcomes.h"
#include "relay/routes/soap/soap_envelope.h"
#include "relay/vasp/mm7_namespaces.h"

namespace relay {
namespace {

// Builds one form part: the "--" boundary line, a Content-Disposition naming the field, a blank
// line, the value and a closing CRLF. The value is cut at its first control character, so a CR or
// LF in it cannot start a new header or part; for example Field("B", "MMSSubject", "Hi\r\nX: y")
// carries only "Hi" as the value.
std::string Field(std::string_view boundary, std::string_view name, std::string_view value) {
  std::string out = "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"";
  out += name;
  out += "\"\r\n\r\n";
  out += CutAtControl(value);
  out += "\r\n";
  return out;
}

// Every text put in the envelope goes through here; the golden test shows "Tom & Jerry <3" written
// as "Tom &amp; Jerry &lt;3".
std::string Escaped(std::string_view text) { return XmlElementText(text); }

}  // namespace

std::string BuildFormPost(const RouteContent& content, std::string_view sender,
                          const std::vector<std::string>& recipients, std::string_view subject) {
  const std::string& b = content.boundary;
  std::string numbers;
  // Each recipient loses its "/TYPE=" suffix and anything from a control character on, and the
  // recipients are joined by ",": {"+15551234", "+15551235/TYPE=PLMN"} gives
  // "+15551234,+15551235", 19 characters.
  for (const std::string& recipient : recipients) {
    if (!numbers.empty()) numbers += ",";
    numbers += CutAtControl(WithoutTypeSuffix(recipient));
  }
  std::string out;
  // Only a capacity guess (three boundary lines plus 512 bytes for the part framing); the string
  // grows past it if the fields need more.
  out.reserve(content.mime.headers.size() + content.mime.body.size() + numbers.size() + 3 * b.size() + 512);
  // MMSFrom is left out entirely for an empty sender, so PhoneNumber becomes the first part.
  if (!sender.empty()) out += Field(b, "MMSFrom", WithoutTypeSuffix(sender));
  out += Field(b, "PhoneNumber", numbers);
  out += Field(b, "MMSSubject", subject);
  // The converted content frames each file field with the boundary and
  // closes the form itself; its top-level header text is no field of the
  // form (put before the body, it would end up in MMSSubject's value).
  out += content.mime.body;
  return out;
}

// old_schema comes from the escape_ids switch of the settings and only changes how SenderAddress
// is written; recipients always go through Mm7AddressElement with the settings.
std::string BuildSubmitRequestEnvelope(const SubmitRequestInput& in, const Mm7RequestSettings& s) {
  const std::string ns = mm7ns::kRel5Mm7NoScheme;
  const bool old_schema = s.escape_ids;
  std::string out = "<?xml version='1.0' encoding='UTF-8'?>\r\n";
  out += std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + mm7ns::kSoapEnvelope + "\" xmlns:xsi=\"" +
         mm7ns::kXmlSchemaInstance2001 + "\" xmlns:xsd=\"" + mm7ns::kXmlSchema2001 + "\">\r\n";
  out += "<SOAP-ENV:Header>\r\n";
  // The ID sits on its own line between CRLFs, so an XML reader sees it with a leading and
  // trailing newline, as the parse test prints.
  out += "<mm7:Transaction-ID  xmlns:mm7=\"" + ns + "\" SOAP-ENV:mustUnderstand=\"1\">\r\n";
  out += Escaped(in.transaction_id) + "\r\n</mm7:Transaction-ID>\r\n</SOAP-ENV:Header>\r\n<SOAP-ENV:Body>\r\n";
  out += "<mm7:submitRequest xmlns=\"" + ns + "\" xmlns:mm7=\"" + ns + "\">\r\n";
  out += "<MM7-Version>5.3.0</MM7-Version>\r\n<SenderIdentification>\r\n";
  if (!s.vaspid.empty()) out += "<VASPID>" + Escaped(s.vaspid) + "</VASPID>\r\n";
  if (!s.vasid.empty()) out += "<VASID>" + Escaped(s.vasid) + "</VASID>\r\n";
  // An application provider's own sender ("VASP:<account>") is named by
  // VASPID, not as an address.
  if (!in.sender.empty() && !common::StartsWithNoCase(in.sender, "VASP:")) {
    out += "<SenderAddress>";
    // Old schemas get the bare address without its type suffix; newer ones get a typed element,
    // e.g. "+15550000/TYPE=PLMN" becomes "<Number>+15550000</Number>".
    out += old_schema ? Escaped(WithoutTypeSuffix(in.sender)) : Mm7AddressElement(in.sender, s, {}, false);
    out += "</SenderAddress>\r\n";
  }
  out += "</SenderIdentification>\r\n<Recipients>\r\n";
  out += in.force_bcc ? "<Bcc>\r\n" : "<To>\r\n";
  // Mm7AddressElement picks the element per address; in the golden test "+15551234" and "123456"
  // become Number, "12345" ShortCode and "a@b" RFC2822Address.
  for (const std::string& recipient : in.recipients) out += Mm7AddressElement(recipient, s);
  out += in.force_bcc ? "</Bcc>\r\n" : "</To>\r\n";
  out += "</Recipients>\r\n";
  if (!s.service_code.empty()) out += "<ServiceCode>" + Escaped(s.service_code) + "</ServiceCode>\r\n";
  // A configured class of "None", in any case, writes no element.
  if (!s.message_class.empty() && !common::EqualsNoCase(s.message_class, "None")) {
    out += "<MessageClass>" + Escaped(s.message_class) + "</MessageClass>\r\n";
  }
  // The message's own class is written as well, so two MessageClass elements can appear; the
  // golden test's class octet 0x80 adds "Personal" after the configured "Informational".
  if (const char* name = MmsMessageClassName(in.message_class)) {
    out += std::string("<MessageClass>") + name + "</MessageClass>\r\n";
  }
  if (const char* name = MmsPriorityName(in.priority)) out += std::string("<Priority>") + name + "</Priority>\r\n";
  // Only 0x80 in the report octets asks for the report; -1 (absent) or any other value writes
  // nothing.
  if (in.delivery_report == 0x80) out += "<DeliveryReport>true</DeliveryReport>\r\n";
  if (s.enable_read_receipt && in.read_report == 0x80) out += "<ReadReply>true</ReadReply>\r\n";
  out += "<Subject>" + Escaped(in.subject) + "</Subject>\r\n";
  if (s.reverse_charging) out += "<Reverse-Charging>Recipient</Reverse-Charging>\r\n";
  out += "<Content href=\"cid:mms_cid\" />\r\n</mm7:submitRequest>\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";
  // With stripping on, the test finds no CR or LF left in the whole envelope.
  if (in.strip_white_space) StripCrLf(out);
  return out;
}

}  // namespace relay
