// The form upload read back by Python's email, and the submitRequest
// envelope as golden texts.
#include "relay/routes/form/form_post.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/python_oracle_test.h"
#include "relay/core/relay_test_dir.h"
#include "relay/mms/mms_fixtures_test.h"
#include "relay/vasp/mm7_namespaces.h"

namespace relay {
namespace {

using namespace relay::test;  // NOLINT: the PDU fixtures

// A small request PDU from the fixture helpers: header text fields "T1" and "Hi", then a two-part
// body of a five-byte text and a 300-byte JPEG.
Bytes SendReq() {
  Bytes header = Cat({{0x8C, 0x80}, TextHeader(0x98, "T1"), {0x8D, 0x92}, TextHeader(0x96, "Hi")});
  Bytes body = Multipart({{ContentType(0x03, "", {}), {}, "Hello"},  // text/plain
                          {ContentType(0x1E, "", {}), {}, JpegBytes(300)}});  // image/jpeg
  return Cat({header, {0x84, 0xA3}, body});
}

class FormPostTest : public DataDirTest {};

TEST_F(FormPostTest, EmailReadsTheFields) {
  RouteContent content;
  // The id source is drawn twice for the boundary, so starting at 0x10 gives the expected
  // "00000010.00000011" suffix.
  uint32_t ids = 0x10;
  ASSERT_EQ(PrepareRouteContent(SendReq(), RouteContentForm::FormData, false, {}, content, [&] { return ids++; }),
            RouteContentResult::Ok);
  EXPECT_EQ(content.boundary, "---mime-boundary-00000010.00000011");
  // Run once with a suffixed sender and once with an empty one, to see MMSFrom present and then
  // absent.
  for (const char* sender : {"+15550000/TYPE=PLMN", ""}) {
    // The subject carries a CRLF and a header-like tail; the read-back expects only "Hi" of length
    // 2, showing the value was cut at the control character.
    std::string form = BuildFormPost(content, sender, {"+15551234", "+15551235/TYPE=PLMN"}, "Hi\r\nX: y");
    std::string path = dir_ + "form";
    // BuildFormPost has no top-level header, so a Content-Type with the same boundary is written
    // before it for Python's email to parse the file as a multipart.
    std::ofstream(path, std::ios::binary) << "Content-Type: multipart/form-data; boundary=\"" << content.boundary
                                          << "\"\r\n\r\n" << form;
    // The script prints each part's field name, its first five decoded bytes and its decoded
    // length.
    std::string out = common::test::RunPython(
        "import email,sys\n"
        "m=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
        "for p in m.get_payload():\n"
        "  d=p.get_payload(decode=True)\n"
        "  print(p.get_param('name',header='content-disposition'), d[:5], len(d))\n",
        {path});
    // The lengths follow from the inputs: "+15551234,+15551235" is 19 bytes and "+15550000" is 9.
    // Only this prefix is compared, since the JPEG part's line is left open.
    std::string fields = "PhoneNumber b'+1555' 19\nMMSSubject b'Hi' 2\nMMSFile[] b'Hello' 5\nMMSFile[] ";
    if (*sender != '\0') fields = "MMSFrom b'+1555' 9\n" + fields;
    EXPECT_EQ(out.substr(0, fields.size()), fields) << out;
  }
}

// A PDU with only two header fields and no content type cannot be prepared in either form.
TEST_F(FormPostTest, UndecodableWithoutContentType) {
  RouteContent content;
  Bytes pdu = {0x8C, 0x80, 0x8D, 0x92};
  EXPECT_EQ(PrepareRouteContent(pdu, RouteContentForm::FormData, false, {}, content),
            RouteContentResult::Undecodable);
  EXPECT_EQ(PrepareRouteContent(pdu, RouteContentForm::Mime, false, {}, content), RouteContentResult::Undecodable);
}

// DeriveSchemaSwitches runs after the schema is set, so the settings' switches match the schema
// named by each test.
Mm7RequestSettings Settings(const char* schema) {
  Mm7RequestSettings s;
  s.schema = schema;
  s.vaspid = "vp";
  s.vasid = "vs";
  s.service_code = "sc1";
  s.message_class = "Informational";
  DeriveSchemaSwitches(s);
  return s;
}

// The inputs cover every case the envelope distinguishes: a suffixed sender, four kinds of
// recipient, class, priority and both reports set, and a subject needing escapes.
SubmitRequestInput Request() {
  SubmitRequestInput in;
  in.transaction_id = "20240131170000-0A1B2C3D@relaya.test";
  in.sender = "+15550000/TYPE=PLMN";
  in.recipients = {"+15551234", "12345", "123456", "a@b"};
  in.message_class = 0x80;
  in.priority = 0x82;
  in.delivery_report = 0x80;
  in.read_report = 0x80;
  in.subject = "Tom & Jerry <3";
  return in;
}

// The expected text shows octet 0x80 written as "Personal" and priority octet 0x82 as "High".
TEST(SubmitRequest, Golden) {
  EXPECT_EQ(BuildSubmitRequestEnvelope(Request(), Settings(mm7ns::kDefaultSchema)),
            "<?xml version='1.0' encoding='UTF-8'?>\r\n"
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\r\n"
            "<SOAP-ENV:Header>\r\n"
            "<mm7:Transaction-ID  xmlns:mm7=\"//www.3gpp.org/MMS/Rel5/MM7\" SOAP-ENV:mustUnderstand=\"1\">\r\n"
            "20240131170000-0A1B2C3D@relaya.test\r\n"
            "</mm7:Transaction-ID>\r\n"
            "</SOAP-ENV:Header>\r\n"
            "<SOAP-ENV:Body>\r\n"
            "<mm7:submitRequest xmlns=\"//www.3gpp.org/MMS/Rel5/MM7\" xmlns:mm7=\"//www.3gpp.org/MMS/Rel5/MM7\">\r\n"
            "<MM7-Version>5.3.0</MM7-Version>\r\n"
            "<SenderIdentification>\r\n"
            "<VASPID>vp</VASPID>\r\n"
            "<VASID>vs</VASID>\r\n"
            "<SenderAddress><Number>+15550000</Number></SenderAddress>\r\n"
            "</SenderIdentification>\r\n"
            "<Recipients>\r\n<To>\r\n"
            "<Number>+15551234</Number>\r\n"
            "<ShortCode>12345</ShortCode>\r\n"
            "<Number>123456</Number>\r\n"
            "<RFC2822Address>a@b</RFC2822Address>\r\n"
            "</To>\r\n</Recipients>\r\n"
            "<ServiceCode>sc1</ServiceCode>\r\n"
            "<MessageClass>Informational</MessageClass>\r\n"
            "<MessageClass>Personal</MessageClass>\r\n"
            "<Priority>High</Priority>\r\n"
            "<DeliveryReport>true</DeliveryReport>\r\n"
            "<ReadReply>true</ReadReply>\r\n"
            "<Subject>Tom &amp; Jerry &lt;3</Subject>\r\n"
            "<Content href=\"cid:mms_cid\" />\r\n"
            "</mm7:submitRequest>\r\n"
            "</SOAP-ENV:Body>\r\n"
            "</SOAP-ENV:Envelope>\r\n");
}

// REL-5-MM7-1-0: recipients lose "+", the sender is bare text; Bcc; no
// sender element for an empty sender; stripped to one line.
TEST(SubmitRequest, OldSchemaBccAndStripped) {
  // Read receipts turned off must drop ReadReply even though the request asks for one; reverse
  // charging must come right before Content.
  SubmitRequestInput in = Request();
  in.force_bcc = true;
  Mm7RequestSettings s = Settings(mm7ns::kRel5Mm7_1_0);
  s.enable_read_receipt = false;
  s.reverse_charging = true;
  std::string text = BuildSubmitRequestEnvelope(in, s);
  EXPECT_NE(text.find("<SenderAddress>+15550000</SenderAddress>"), std::string::npos);
  // Under the old schema the first recipient is written without its "+", while the five-digit one
  // is still a ShortCode.
  EXPECT_NE(text.find("<Bcc>\r\n<Number>15551234</Number>\r\n<ShortCode>12345</ShortCode>"), std::string::npos);
  EXPECT_EQ(text.find("ReadReply"), std::string::npos);
  EXPECT_NE(text.find("<Reverse-Charging>Recipient</Reverse-Charging>\r\n<Content"), std::string::npos);
  // A "VASP:" sender removes SenderAddress, and stripping must remove every CR and LF.
  in.sender = "VASP:x";
  in.strip_white_space = true;
  text = BuildSubmitRequestEnvelope(in, s);
  EXPECT_EQ(text.find("SenderAddress"), std::string::npos);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

// Python's XML parser reads the envelope back: the subject comes out unescaped, the Transaction-ID
// keeps its surrounding newlines, and both MessageClass elements are present in order.
TEST(SubmitRequest, ParsesAndGivesTheSubjectBack) {
  std::string out = common::test::RunPython(
      "import sys,xml.etree.ElementTree as E\n"
      "r=E.fromstring(sys.argv[1].encode())\n"
      "ns='{//www.3gpp.org/MMS/Rel5/MM7}'\n"
      "print(r.find('.//'+ns+'Subject').text)\n"
      "print(repr(r.find('.//'+ns+'Transaction-ID').text))\n"
      "print([e.text for e in r.iter(ns+'MessageClass')])\n",
      {BuildSubmitRequestEnvelope(Request(), Settings(mm7ns::kDefaultSchema))});
  EXPECT_EQ(out,
            "Tom & Jerry <3\n'\\n20240131170000-0A1B2C3D@relaya.test\\n'\n"
            "['Informational', 'Personal']\n");
}

}  // namespace
}  // namespace relay
