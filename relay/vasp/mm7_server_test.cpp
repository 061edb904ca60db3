// The MM7 server before the socket: admission, recognition, conversion and
// the answer's text, with a recording delivery in place of the engine.
#include "relay/vasp/mm7_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"
#include "relay/store/message_origin.h"
#include "relay/store/mm7_id_index.h"
#include "relay/vasp/mm7_namespaces.h"
#include "relay/vasp/mm7_responses.h"

namespace relay {
namespace {

// Copy of the last request passed to the recording delivery, checked by the tests after each Ask.
DeliveryRequest g_last;
// Value the recording delivery returns. 1 is success and 0 is a refusal with its own error text.
int g_result = 1;
// Number of deliveries made; stays 0 when recognition fails before delivery.
int g_calls = 0;

int RecordingDeliver(DeliveryRequest& request, std::string* error) {
  ++g_calls;
  g_last = request;
  // A refusal supplies its own text, so tests can check that the engine's reason reaches Details.
  if (g_result == 0 && error != nullptr) *error = "Delivery engine not available";
  return g_result;
}

// True when xmllint finds the text well-formed.
bool WellFormed(const std::string& xml) {
  // mkstemp replaces the Xs with a unique name. The file is removed whatever xmllint returns, and
  // --nonet keeps it off the network.
  char path[] = "/tmp/mm7-answer-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  std::ofstream(path, std::ios::binary) << xml;
  const int rc = std::system((std::string("xmllint --noout --nonet ") + path + " 2>/dev/null").c_str());
  std::remove(path);
  return rc == 0;
}

// Each test starts from a fresh data directory holding the enabled account vasp1 with password
// pw1, and a host name of relay.example.
class MM7ServerTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    // Clears cached settings so the INI writes below and in each test take effect.
    ResetSettingsCacheForTest();
    pradlo::IniWriteString(pradlo::QuibIniFilename(), "QUIB", "HostName", "relay.example");
    quibdll::VaspAccountRecord vasp;
    vasp.SetName("vasp1");
    vasp.SetPassword("pw1");
    vasp.SetEnabled(true);
    ASSERT_TRUE(quibdll::VASPAddUser(vasp));
    // Reports go as they name (no SQL store judges who sent their message).
    SetOriginStoreForTest(nullptr);
    g_result = 1;
    g_calls = 0;
  }
  // Writes one key of vasp1's VASP.INI, the file ReadAccountConfig reads.
  void Ini(const std::string& key, const std::string& value) {
    pradlo::IniWriteString(GetVaspConfigDir() + "VASPIN/vasp1/VASP.INI", "VASP", key, value);
  }
  // The answer's header and body.
  std::pair<std::string, std::string> Ask(const std::string& head, const std::string& body, bool tls = false) {
    const std::string request = head + "\r\n" + body;
    PrefixRequest r;
    r.request = request;
    // The head ends with CRLF and the joiner adds another. header_length covers that blank line,
    // and the body starts after it.
    r.header_length = head.size() + 2;
    r.client_address = "127.0.0.1";
    r.reply_http11 = true;
    r.keep_alive = true;
    bool keep_alive = true;
    const std::string answer = AnswerMM7Request(r, tls, RecordingDeliver, keep_alive);
    // The answer's header ends at the first blank line; everything after is the body.
    const size_t split = answer.find("\r\n\r\n");
    return {answer.substr(0, split + 4), answer.substr(split + 4)};
  }
  // The Basic credentials here name vasp1. The 403 case below shows that account in its error
  // text.
  static std::string Post(const std::string& type) {
    return "POST /mm7 HTTP/1.1\r\nAuthorization: Basic dmFzcDE6cHcx\r\nContent-Type: " + type + "\r\n";
  }
  // The SOAP part is followed by a CRLF before the delimiter. The content's trailing CRLF is
  // stripped by the server, and the closing "--b1--" serves as the third delimiter.
  static std::string Multipart(const std::string& soap, const std::string& content) {
    return "--b1\r\nContent-Type: text/xml\r\n\r\n" + soap + "\r\n--b1\r\n" + content + "\r\n--b1--\r\n";
  }
};

// Written on one line, so the answer must also be one line. The transaction id holds entities that
// must come back unchanged, and the Cc number is display-only.
const char kSubmit[] =
    "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Header>"
    "<mm7:TransactionID xmlns:mm7=\"x\">&lt;a&amp;b&gt;</mm7:TransactionID></env:Header><env:Body><SubmitReq>"
    "<SenderIdentification><SenderAddress><Number>+447700900999</Number></SenderAddress></SenderIdentification>"
    "<Recipients><To><Number>+447700900001</Number></To><Cc><Number displayOnly=\"true\">+447700900002</Number>"
    "</Cc></Recipients><Subject>Hi</Subject></SubmitReq></env:Body></env:Envelope>";
const char kContent[] = "Content-Type: text/plain; charset=utf-8\r\n\r\nhello";

// Admission cases come first, then an address-named account, an address-limited account and the
// TLS requirement. Later cases rewrite vasp1's record and QUIB.INI for the rest of this test.
TEST_F(MM7ServerTest, AdmissionAndRefusals) {
  // GET with good credentials: a REL-5 error answer.
  auto [head, body] = Ask("GET /mm7 HTTP/1.1\r\nAuthorization: Basic dmFzcDE6cHcx\r\n", "");
  EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(body.find("<Details>HTTP GET not supported on MM7 interface</Details>"), std::string::npos);
  // With no transaction id read, the answer carries "unknown".
  EXPECT_NE(body.find("env:mustUnderstand=\"1\">unknown</TransactionID>"), std::string::npos);
  EXPECT_NE(body.find("<MM7Version>5.5.0</MM7Version>"), std::string::npos);
  EXPECT_TRUE(WellFormed(body));

  struct Case {
    std::string head;
    const char* status;
  } cases[] = {
      {"POST /mm7 HTTP/1.1\r\n", "401 Auth Required"},
      {"POST /mm7 HTTP/1.1\r\nAuthorization: Basic dmFzcDE6eA==\r\n", "401 Auth Required"},  // vasp1:x
      {"POST /mm7/vasp1=PW1 HTTP/1.1\r\n", "200 OK"},
      {"POST /mm7/vasp1=pw2 HTTP/1.1\r\n", "401 Auth Required"},
  };
  for (const Case& c : cases) {
    auto [h, b] = Ask(c.head, "");
    EXPECT_NE(h.find(c.status), std::string::npos) << c.head << h;
    if (std::string(c.status).starts_with("401")) {
      EXPECT_NE(h.find("WWW-Authenticate: Basic realm=MM7\r\n"), std::string::npos);
      // A 401 answer has a fixed 98-byte body whatever the request was.
      EXPECT_NE(h.find("Content-Length: 98\r\n"), std::string::npos);
      EXPECT_EQ(b.size(), 98u);
    }
  }
  // An account named after the client's address admits requests naming no
  // known account, never a wrong password of a known one.
  quibdll::VaspAccountRecord by_address;
  by_address.SetName("127.0.0.1");
  by_address.SetEnabled(true);
  ASSERT_TRUE(quibdll::VASPAddUser(by_address));
  // A request with no credentials is now admitted through the address account. A wrong password
  // for vasp1 still gets 401, because a known user never falls back.
  EXPECT_NE(Ask("POST /mm7 HTTP/1.1\r\n", "").first.find("200 OK"), std::string::npos);
  EXPECT_NE(Ask("POST /mm7 HTTP/1.1\r\nAuthorization: Basic dmFzcDE6eA==\r\n", "").first.find("401"),
            std::string::npos);

  quibdll::VaspAccountRecord limited;
  limited.SetName("vasp1");
  limited.SetPassword("pw1");
  limited.SetEnabled(true);
  limited.SetAllowedAddresses("10.0.0.*");
  ASSERT_TRUE(quibdll::VASPAddUser(limited));
  auto [fh, fb] = Ask(Post("text/xml"), "");
  EXPECT_NE(fh.find("HTTP/1.1 403 Forbidden\r\n"), std::string::npos);
  EXPECT_NE(fb.find("ERROR:  Connection not allowed.Access not allowed for account vasp1 from IP address 127.0.0.1"),
            std::string::npos);
  EXPECT_NE(fh.find("Content-Length: " + std::to_string(fb.size()) + "\r\n"), std::string::npos);

  pradlo::IniWriteString(pradlo::QuibIniFilename(), "QUIB", "MM7SSLRequired", "Yes");
  limited.SetAllowedAddresses("");
  ASSERT_TRUE(quibdll::VASPAddUser(limited));
  EXPECT_NE(Ask(Post("text/xml"), "").second.find("SSL/TLS is required for MM7 connections"), std::string::npos);
  // The same request over TLS passes the requirement and reaches recognition.
  EXPECT_NE(Ask(Post("text/xml"), "", true).first.find("200 OK"), std::string::npos);
}

TEST_F(MM7ServerTest, RecognitionErrors) {
  // SubmitReq with an empty Recipients list: unsupported as plain text/xml, and without recipients
  // in multipart.
  const std::string soap = "<TransactionID>t1</TransactionID><SubmitReq><Recipients/></SubmitReq>";
  struct Case {
    std::string head;
    std::string body;
    const char* details;
  } cases[] = {
      {"POST /mm7 HTTP/1.1\r\nAuthorization: Basic dmFzcDE6cHcx\r\n", "", "Missing Content-type header"},
      {Post("application/json"), "{}", "Unsupported content type in request"},
      {Post("text/xml"), "<DeliveryReportReq/>", "Missing transaction id in request"},
      {Post("text/xml"), soap, "Unsupported MM7 transaction"},
      {Post("multipart/related"), "", "Multipart MIME boundary invalid or missing"},
      {Post("multipart/related; boundary=\"\""), "", "Multipart MIME boundary invalid or missing"},
      {Post("multipart/related; boundary=b1"), "no delimiter", "Invalid MIME boundary"},
      {Post("multipart/related; boundary=b1"), "--b1\r\n" + soap, "Closing MIME boundary not found"},
      {Post("multipart/related; boundary=b1"), "--b1\r\n" + soap + "--b1", "Second MIME content part not found"},
      {Post("multipart/related; boundary=b1"), "--b1\r\n" + soap + "--b1\r\nx",
       "Closing MIME boundary for second content part not found"},
      {Post("multipart/related; boundary=b1"), Multipart(soap, kContent), "No valid recipients"},
      {Post("text/xml"), "<TransactionID>t</TransactionID><DeliveryReportReq><Recipient>1</Recipient></DeliveryReportReq>",
       "No valid recipients"},  // an empty Sender
  };
  // Every recognition error is a 200 OK carrying a 4003 status and the error text in Details.
  for (const Case& c : cases) {
    auto [h, b] = Ask(c.head, c.body);
    EXPECT_NE(h.find("200 OK"), std::string::npos) << c.details;
    EXPECT_NE(b.find("<StatusCode>4003</StatusCode>"), std::string::npos) << c.details;
    EXPECT_NE(b.find(std::string("<Details>") + c.details + "</Details>"), std::string::npos) << c.details << b;
    EXPECT_TRUE(WellFormed(b)) << b;
  }
  // None of these requests reaches delivery.
  EXPECT_EQ(g_calls, 0);
}

// Runs the same one-line submission under the default schema and both REL-5 1.x schemas, checking
// the answer's message id form in each.
TEST_F(MM7ServerTest, SubmitAnswersAfterDeliveryInEachSchema) {
  struct Case {
    const char* schema;
    const char* id_pattern;  // empty: no MessageID
  } cases[] = {
      {"", "<MessageID>\\d{8}/\\d{2}/[0-9A-F]{8}@relay\\.example</MessageID>"},
      {mm7ns::kRel5Mm7_1_1, "<MessageID>\\d{8}-x2Fx-\\d{2}-x2Fx-[0-9A-F]{8}-x40x-relay\\.example</MessageID>"},
      {mm7ns::kRel5Mm7_1_0, ""},
  };
  for (const Case& c : cases) {
    Ini("MM7Schema", c.schema);
    auto [h, b] = Ask(Post("multipart/related; boundary=\"b1\"; type=\"text/xml\""), Multipart(kSubmit, kContent));
    EXPECT_NE(b.find("<StatusCode>1000</StatusCode>"), std::string::npos) << b;
    EXPECT_NE(b.find("&lt;a&amp;b&gt;</TransactionID>"), std::string::npos) << b;
    EXPECT_EQ(b.find('\n'), std::string::npos) << "one-line SOAP, one-line answer";
    if (*c.id_pattern != 0) {
      EXPECT_TRUE(std::regex_search(b, std::regex(c.id_pattern))) << b;
    } else {
      EXPECT_EQ(b.find("MessageID"), std::string::npos) << b;
    }
    EXPECT_TRUE(WellFormed(b));
  }
  // g_last holds the final case's delivery. To and display-only Cc become TO and D-CC lines, the
  // account is prefixed with "VASP:", and the answer id is the store id plus the host.
  EXPECT_EQ(g_last.recipients, (std::vector<std::string>{"TO: +447700900001/TYPE=PLMN", "D-CC: +447700900002/TYPE=PLMN"}));
  EXPECT_EQ(g_last.sender_account, "VASP:vasp1");
  EXPECT_EQ(g_last.sender_address, "+447700900999");
  EXPECT_EQ(g_last.message_id, g_last.store_id + "@relay.example");
  ASSERT_GE(g_last.pdu.size(), 2u);
  EXPECT_EQ(g_last.pdu[0], 0x8C);
  EXPECT_EQ(g_last.pdu[1], 0x80);

  // A refusing engine: 4003 with its text, never 1000.
  g_result = 0;
  Ini("MM7Schema", "");
  auto [h, b] = Ask(Post("multipart/related; boundary=b1"), Multipart(kSubmit, kContent));
  EXPECT_NE(b.find("<Details>Delivery engine not available</Details>"), std::string::npos) << b;
  EXPECT_EQ(b.find("1000"), std::string::npos);
}

TEST_F(MM7ServerTest, OtherFormsAnswerInTheirOwnForm) {
  // Wrapping the SOAP over several lines turns off stripping, so the third case expects CRLF
  // around StatusCode.
  const std::string multi_line_submit = std::string("<x>\r\n") + kSubmit + "\r\n</x>";
  struct Case {
    std::string soap;
    std::string content_header;
    std::vector<std::string> expect;
  } cases[] = {
      {"<TransactionID>t</TransactionID><MultiMediaSubmit><Recipients><To><Number>1</Number></To></Recipients>"
       "</MultiMediaSubmit>",
       "", {"MultiMediaSubmitResponse", "<Version xsi:type=\"xsd:string\">5.3.0</Version>", "/", "Request-Status xsi:type=\"xsd:string\">1000", ">OK<"}},
      {"<mm7:submitRequest><Recipients><To><Number>1</Number></To></Recipients></mm7:submitRequest>", "",
       {"<mm7:submitResponse", "<Request-Status>1000</Request-Status>", "<Status-Text>Success - OK</Status-Text>", "<Message-ID>"}},
      {multi_line_submit, "", {"\r\n<StatusCode>1000</StatusCode>\r\n"}},
      {"<DeliverReq><Recipients><To><Number>1</Number></To></Recipients></DeliverReq>", "",
       {"<DeliverRsp", "<ServiceCode>SC&amp;1</ServiceCode>"}},
      {"<pap><push-message push-id='p&quot;1'><address address-value='+1'/><address address-value='+2'/>"
       "</push-message></pap>",
       "X-Mms-Message-Type: m-send-req\r\n", {"<push-response push-id=\"p&quot;1\">", "<response-result code=\"1000\" message-id=\""}},
      {"<pap><push-message push-id='p2'><address address-value='+1'/></push-message></pap>",
       "X-Mms-Message-Type: m-notification-ind\r\n", {"code=\"2000\" desc=\"Unsupported Logica PAP request\""}},
  };
  // The service code contains '&' to check that it is escaped in DeliverRsp.
  Ini("ServiceCode", "SC&1");
  for (const Case& c : cases) {
    auto [h, b] = Ask(Post("multipart/related; boundary=b1"), Multipart(c.soap, c.content_header + kContent));
    for (const std::string& e : c.expect) EXPECT_NE(b.find(e), std::string::npos) << e << "\n" << b;
    EXPECT_TRUE(WellFormed(b)) << b;
    // PAP pushes are answered 202 Accepted with an application/xml body, unlike the 200 of the
    // SOAP forms.
    if (c.soap.starts_with("<pap>")) {
      EXPECT_NE(h.find("HTTP/1.1 202 Accepted\r\nContent-Length: "), std::string::npos);
      EXPECT_NE(h.find("Content-Type: application/xml\r\n"), std::string::npos);
    }
  }
}

// Each report or read reply must be delivered once and answered 1000. Its PDU carries the report
// type in byte 1, the peer's message id, and the status as the final field and value. The single
// recipient line is the report's Sender.
TEST_F(MM7ServerTest, ReportsBecomeIndications) {
  struct Case {
    const char* element;
    const char* status;
    uint8_t type, field, value;
  } cases[] = {
      {"DeliveryReportReq", "", 0x86, 0x95, 0x81}, {"DeliveryReportReq", "Deferred", 0x86, 0x95, 0x84},
      {"ReadReplyReq", "Deleted", 0x87, 0x9B, 0x81}, {"ReadReplyReq", "Indeterminate", 0x87, 0x9B, 0x80},
  };
  for (const Case& c : cases) {
    const std::string body = std::string("<TransactionID>t</TransactionID><") + c.element +
                             "><Sender>+447700900999</Sender><Recipient><Number>+447700900001</Number></Recipient>"
                             "<MessageID>peer-1</MessageID><MMStatus>" + c.status + "</MMStatus></" + c.element + ">";
    auto [h, b] = Ask(Post("text/xml"), body);
    EXPECT_NE(b.find("<StatusCode>1000</StatusCode>"), std::string::npos) << b;
    const std::vector<uint8_t>& pdu = g_last.pdu;
    ASSERT_GE(pdu.size(), 4u);
    EXPECT_EQ(pdu[1], c.type);
    const std::string text(pdu.begin(), pdu.end());
    // Built with an explicit length of 8 so that the terminating NUL is part of the searched text.
    EXPECT_NE(text.find(std::string("\x8bpeer-1\0", 8)), std::string::npos);
    EXPECT_EQ(pdu[pdu.size() - 2], c.field);
    EXPECT_EQ(pdu.back(), c.value);
    EXPECT_EQ(g_last.recipients, (std::vector<std::string>{"+447700900999/TYPE=PLMN"}));
  }
  // A peer id the index knows is reported under the relay's own id.
  ASSERT_TRUE(AddMM7MessageIDTracking("peer-1", "20240131/17/0A1B2C3D@relay.example"));
  Ask(Post("text/xml"), "<TransactionID>t</TransactionID><DeliveryReportReq><Sender>+9</Sender>"
                        "<MessageID>peer-1</MessageID></DeliveryReportReq>");
  EXPECT_EQ(g_last.message_id, "20240131/17/0A1B2C3D@relay.example");
  const std::string pdu(g_last.pdu.begin(), g_last.pdu.end());
  EXPECT_NE(pdu.find("\x8b" "20240131/17/0A1B2C3D@relay.example"), std::string::npos);
}

}  // namespace
}  // namespace relay
