// The older SOAP envelope as golden texts, read back by Python's
// ElementTree, and the MM7 status rules as a table.
#include "relay/routes/soap/soap_envelope.h"

#include <gtest/gtest.h>

#include "common/python_oracle_test.h"

namespace relay {
namespace {

// Builds the one input every envelope test starts from; only deliver differs, so the Submit and
// Deliver goldens compare the same values field by field.
SoapEnvelopeInput Input(bool deliver) {
  SoapEnvelopeInput in;
  in.deliver = deliver;
  in.transaction_id = "20240131170000-0A1B2C3D@relaya.test";
  in.date = "2024-01-31T16:00:00Z";
  in.vaspid = "vp";
  in.vasid = "vs";
  in.linked_id = "20240131/17/0A1B2C3D@relaya.test";
  // The sender carries a /TYPE=PLMN suffix: the Submit golden shows it cut from From, while the
  // Deliver golden keeps it.
  in.sender = "+15550000/TYPE=PLMN";
  // One number and one e-mail address: in Submit only the number gains /TYPE=PLMN, while in
  // Deliver both go out as given.
  in.recipients = {"+15551234", "a@b.test"};
  // 0x82 for class and priority gives Informational and High in the goldens; 0x80 delivery report
  // and 0x81 read report give True and False.
  in.message_class = 0x82;
  in.priority = 0x82;
  in.delivery_report = 0x80;
  in.read_report = 0x81;
  in.subject = "Hi";
  // The Deliver golden writes these quotes as &quot;, so the escaping of this element covers the
  // double quote too.
  in.content_type = "multipart/related; boundary=\"b1\"";
  return in;
}

// The prolog, namespaces and MM7Header shared by both goldens, each line ended by CRLF; the
// Transaction-ID is the input's id unchanged.
constexpr char kHead[] =
    "<?xml version='1.0' ?>\r\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\r\n"
    "<SOAP-ENV:Header>\r\n"
    "<MM7Header SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:ns1=\"urn:xml-MM7Header\">\r\n"
    "<Transaction-ID xsi:type=\"xsd:string\">20240131170000-0A1B2C3D@relaya.test</Transaction-ID>\r\n"
    "</MM7Header>\r\n</SOAP-ENV:Header>\r\n<SOAP-ENV:Body>\r\n";

// The input sets a date, a linked id and a content type, yet Submit emits no Date, Linked-ID or
// Content-Type, and with reverse_charging off no Reverse-Charging either.
TEST(SoapEnvelope, SubmitGolden) {
  std::string expected = std::string(kHead) +
      "<MultiMediaSubmit xmlns=\"urn:MM7Submit.Req\" "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
      "<Version xsi:type=\"xsd:string\">1</Version>\r\n"
      "<Message-Type xsi:type=\"xsd:string\">MM7Submit.Req</Message-Type>\r\n"
      "<VASP-ID xsi:type=\"xsd:string\">vp</VASP-ID>\r\n"
      "<VAS-ID xsi:type=\"xsd:string\">vs</VAS-ID>\r\n"
      "<From xsi:type=\"xsd:string\">+15550000</From>\r\n"
      "<Recipient Recipient-Type=\"TO\" xsi:type=\"xsd:string\">+15551234/TYPE=PLMN</Recipient>\r\n"
      "<Recipient Recipient-Type=\"TO\" xsi:type=\"xsd:string\">a@b.test</Recipient>\r\n"
      "<Message-Class xsi:type=\"xsd:string\">Informational</Message-Class>\r\n"
      "<Priority xsi:type=\"xsd:string\">High</Priority>\r\n"
      "<Delivery-Report xsi:type=\"xsd:boolean\">True</Delivery-Report>\r\n"
      "<Read-Reply xsi:type=\"xsd:boolean\">False</Read-Reply>\r\n"
      "<Subject xsi:type=\"xsd:string\">Hi</Subject>\r\n"
      "</MultiMediaSubmit>\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";
  EXPECT_EQ(BuildSoapEnvelope(Input(false)), expected);
}

// Deliver adds Date, Reverse-Charging and Linked-ID and keeps the sender's suffix; with
// enable_read_receipt false, Read-Reply is left out rather than written as False.
TEST(SoapEnvelope, DeliverGolden) {
  SoapEnvelopeInput in = Input(true);
  in.reverse_charging = true;
  in.enable_read_receipt = false;
  std::string expected = std::string(kHead) +
      "<MultiMediaDeliver xmlns=\"urn:MM7_deliver.REQ\" "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
      "<Version xsi:type=\"xsd:string\">1</Version>\r\n"
      "<Message-Type xsi:type=\"xsd:string\">MM7_deliver.REQ</Message-Type>\r\n"
      "<Date xsi:type=\"xsd:dateTime\">2024-01-31T16:00:00Z</Date>\r\n"
      "<VASP-ID xsi:type=\"xsd:string\">vp</VASP-ID>\r\n"
      "<VAS-ID xsi:type=\"xsd:string\">vs</VAS-ID>\r\n"
      "<Reverse-Charging xsi:type=\"xsd:boolean\">True</Reverse-Charging>\r\n"
      "<Linked-ID xsi:type=\"xsd:string\">20240131/17/0A1B2C3D@relaya.test</Linked-ID>\r\n"
      "<From xsi:type=\"xsd:string\">+15550000/TYPE=PLMN</From>\r\n"
      "<Recipient Recipient-Type=\"TO\" xsi:type=\"xsd:string\">+15551234</Recipient>\r\n"
      "<Recipient Recipient-Type=\"TO\" xsi:type=\"xsd:string\">a@b.test</Recipient>\r\n"
      "<Message-Class xsi:type=\"xsd:string\">Informational</Message-Class>\r\n"
      "<Priority xsi:type=\"xsd:string\">High</Priority>\r\n"
      "<Delivery-Report xsi:type=\"xsd:boolean\">True</Delivery-Report>\r\n"
      "<Subject xsi:type=\"xsd:string\">Hi</Subject>\r\n"
      "<Content-Type xsi:type=\"xsd:string\">multipart/related; boundary=&quot;b1&quot;</Content-Type>\r\n"
      "</MultiMediaDeliver>\r\n</SOAP-ENV:Body>\r\n</SOAP-ENV:Envelope>\r\n";
  EXPECT_EQ(BuildSoapEnvelope(in), expected);
}

// strip_white_space removes every CR and LF, even between the prolog and the root; class 0x80 is
// written as no element at all.
TEST(SoapEnvelope, StrippedHasNoLineBreaksAndPersonalClassNoElement) {
  SoapEnvelopeInput in = Input(false);
  in.strip_white_space = true;
  in.message_class = 0x80;
  std::string text = BuildSoapEnvelope(in);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Message-Class"), std::string::npos);
  // rfind from position 0 only succeeds when the text starts with this prefix.
  EXPECT_EQ(text.rfind("<?xml version='1.0' ?><SOAP-ENV:Envelope", 0), 0u);
}

// Texts from the message and the route are escaped: the parser gives them
// back as they were.
TEST(SoapEnvelope, HostileTextsComeBackEqual) {
  // Deliver is used so the namespace queried below is urn:MM7_deliver.REQ, the default namespace
  // of the body element.
  SoapEnvelopeInput in = Input(true);
  in.subject = "Tom & Jerry <3";
  in.sender = "a&b@x.test";
  in.recipients = {"<r>@x.test"};
  in.vaspid = "v<p>";
  in.linked_id = "id&<>";
  // Python's ElementTree parses the envelope passed as argv[1]; find takes the first element of
  // each name, and with a single recipient the Recipient read is that one.
  std::string out = common::test::RunPython(
      "import sys,xml.etree.ElementTree as E\n"
      "r=E.fromstring(sys.argv[1].encode())\n"
      "for n in ['Subject','From','Recipient','VASP-ID','Linked-ID','Content-Type']:\n"
      "  print(n, '=', r.find('.//{urn:MM7_deliver.REQ}'+n).text)\n",
      {BuildSoapEnvelope(in)});
  // Each value must come back byte for byte, which holds only if &, < and > were escaped and
  // nothing was added or cut.
  EXPECT_EQ(out,
            "Subject = Tom & Jerry <3\nFrom = a&b@x.test\nRecipient = <r>@x.test\nVASP-ID = v<p>\n"
            "Linked-ID = id&<>\nContent-Type = multipart/related; boundary=\"b1\"\n");
}

// With TZ set to UTC, local time equals UTC, so the expected stamp does not depend on the machine;
// the random id is written as eight uppercase hex digits.
TEST(SoapEnvelope, TransactionIdUsesLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(MakeFormTransactionId(1706720400, 0x0A1B2C3D, "relaya.test"), "20240131170000-0A1B2C3D@relaya.test");
}

// One row of the status table: the answer and form given, and the verdict, LastError text, report
// text and peer id expected.
struct StatusCase {
  const char* name;
  const char* status;
  const char* body;
  SoapForm form;
  Mm7StatusVerdict verdict;
  const char* error;
  const char* status_text;
  const char* peer_id;
};

// Every row uses the retry list 2001,4000,4006,4007 and the success list 1000,1100, so 4006
// retries, 1100 succeeds and 2002 rejects.
TEST(Mm7StatusRules, Table) {
  using V = Mm7StatusVerdict;
  // Read off the rows: a non-2xx status gives Temporary even with a MessageID; Submit or
  // SubmitRequest with no id and no status is Rejected with an empty code, but Deliver answered
  // 2xx is Delivered; Request-Status-Text or Status-Text wins the report text, never the error; CR
  // and LF each become a space; an unclosed element is not read.
  const StatusCase cases[] = {
      {"id", "200 OK", "<r><MessageID>m1</MessageID></r>", SoapForm::Submit, V::Delivered, "", "", "m1"},
      {"dashed id", "200 OK", "<r><Message-ID>m2</Message-ID></r>", SoapForm::SubmitRequest, V::Delivered, "", "",
       "m2"},
      {"1000", "200 OK", "<StatusCode>1000</StatusCode>", SoapForm::Submit, V::Delivered, "", "", ""},
      {"listed success", "200 OK", "<Request-Status>1100</Request-Status>", SoapForm::Submit, V::Delivered, "", "",
       ""},
      {"3003", "200 OK", "<StatusCode>3003</StatusCode>", SoapForm::Submit, V::Temporary,
       "MM7 - got status code 3003 - multiple recipients not supported", "", ""},
      {"retry", "200 OK", "<StatusCode>4006</StatusCode><StatusText>busy</StatusText>", SoapForm::Submit,
       V::RetryPending, "MM7 Retry Pending - MM7 returned StatusCode=4006;StatusText=\"busy\"", "", ""},
      {"reject", "200 OK", "<StatusCode>2002</StatusCode><StatusText>bad address</StatusText><Details>d</Details>",
       SoapForm::Submit, V::Rejected, "FAILED - MM7 returned StatusCode=2002;StatusText=\"bad address\";Details=\"d\"",
       "bad address", ""},
      {"reject request text", "200 OK",
       "<StatusCode>2002</StatusCode><Request-Status-Text>rst</Request-Status-Text><StatusText>st</StatusText>",
       SoapForm::Submit, V::Rejected, "FAILED - MM7 returned StatusCode=2002;StatusText=\"st\"", "rst", ""},
      {"submitRequest Status-Text", "200 OK",
       "<StatusCode>2002</StatusCode><Status-Text>t2</Status-Text><StatusText>st</StatusText>",
       SoapForm::SubmitRequest, V::Rejected, "FAILED - MM7 returned StatusCode=2002;StatusText=\"st\"", "t2", ""},
      {"submit without id or status", "200 OK", "", SoapForm::Submit, V::Rejected,
       "FAILED - MM7 returned StatusCode=", "", ""},
      {"deliver without id or status", "200 OK", "", SoapForm::Deliver, V::Delivered, "", "", ""},
      {"submitRequest without id or status", "204 No Content", "", SoapForm::SubmitRequest, V::Rejected,
       "FAILED - MM7 returned StatusCode=", "", ""},
      {"500", "500 Internal Server Error", "<MessageID>m</MessageID>", SoapForm::Submit, V::Temporary,
       "MM7 - got unknown response - HTTP Status: 500 Internal Server Error", "", ""},
      {"peer line breaks blanked", "200 OK",
       "<StatusCode>4006</StatusCode><StatusText>a\r\n[Recipients]\r\nRecip9=+1900</StatusText>",
       SoapForm::SubmitRequest, V::RetryPending,
       "MM7 Retry Pending - MM7 returned StatusCode=4006;StatusText=\"a  [Recipients]  Recip9=+1900\"", "", ""},
      {"unclosed element", "200 OK", "<MessageID>m1", SoapForm::Submit, V::Rejected,
       "FAILED - MM7 returned StatusCode=", "", ""},
  };
  for (const StatusCase& c : cases) {
    Mm7StatusJudgement j = JudgeMm7Status(c.status, c.body, c.form, "2001,4000,4006,4007", "1000,1100");
    EXPECT_EQ(j.verdict, c.verdict) << c.name;
    EXPECT_EQ(j.error, c.error) << c.name;
    EXPECT_EQ(j.status_text, c.status_text) << c.name;
    EXPECT_EQ(j.peer_id, c.peer_id) << c.name;
    // Only the 3003 row may set max_recips_one; every other row checks that it stays false.
    EXPECT_EQ(j.max_recips_one, std::string_view(c.name) == "3003") << c.name;
  }
}

// A 300-character id still counts as delivered, but peer_id stays empty so the id is not recorded;
// the empty code lists leave the id as the only reason to deliver.
TEST(Mm7StatusRules, LongIdDeliversWithoutRecording) {
  std::string body = "<MessageID>" + std::string(300, 'x') + "</MessageID>";
  Mm7StatusJudgement j = JudgeMm7Status("200 OK", body, SoapForm::Submit, "", "");
  EXPECT_EQ(j.verdict, Mm7StatusVerdict::Delivered);
  EXPECT_TRUE(j.peer_id.empty());
}

}  // namespace
}  // namespace relay
