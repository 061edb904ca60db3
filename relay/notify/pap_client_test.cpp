// The push proxy gateway request, read back part by part, its answers from
// a recording HTTP server, and the push headers of SMS pushes.
#include "relay/notify/pap_client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/http/test_http_server.h"
#include "common/runtime/process_state.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"
#include "relay/core/relay_test_dir.h"
#include "relay/notify/push_capture_test.h"

namespace relay {
namespace {

// The m-notification-ind the push tests carry.
constexpr char kNotificationHex[] =
    "8C82984E31008D908A808E0203E88805810301518083687474703A2F2F3132372E302E302E312F4100";

// Text between the first `from` and the next `to` after it; empty when `from` is absent, and the
// rest of the text when `to` is absent.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(to, a + from.size());
  return text.substr(a + from.size(), b == std::string::npos ? std::string::npos : b - a - from.size());
}

TEST(PapUrlTest, Forms) {
  struct Case {
    const char* url;
    bool ok;
    const char* name;
    uint16_t port;
    const char* path;
  } cases[] = {
      {"127.0.0.1:8080/pap", true, "127.0.0.1", 8080, "pap"},
      {"HTTP://ppg.test/a/b  \r\n", true, "ppg.test", 80, "a/b"},
      {"http://ppg.test\\pap", true, "ppg.test", 80, "pap"},
      {"http://ppg.test", true, "ppg.test", 80, ""},
      {"https://ppg.test/pap", false, "", 0, ""},
      {"ftp://ppg.test/pap", false, "", 0, ""},
      {"http://ppg.test:99999/pap", false, "", 0, ""},
      {"http://:80/pap", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    PapTarget target;
    EXPECT_EQ(ParsePapUrl(c.url, target), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(target.name, c.name) << c.url;
    EXPECT_EQ(target.port, c.port) << c.url;
    EXPECT_EQ(target.path, c.path) << c.url;
  }
}

TEST(PapRequestTest, HeadControlEntityAndContent) {
  PapTarget target;
  ASSERT_TRUE(ParsePapUrl("127.0.0.1:8123/pap", target));
  // The fields are user, password, domain and host name. The host name holds markup characters to
  // check the escaping of the push id.
  PapSettings settings{"pusher", "Pa55", "ppg.test", "relay<1>"};
  const std::string request = BuildPapRequest(
      target, settings,
      {"+447700900002", "application/vnd.wap.mms-message", "x-wap-application:MMS.ua",
       std::string(kNotificationHex) + "F"},
      0x1234ABCD);
  const size_t head_end = request.find("\r\n\r\n");
  const std::string head = request.substr(0, head_end + 4);
  const std::string body = request.substr(head_end + 4);
  // Expects Basic authorisation from "pusher:Pa55" encoded, and a Host line that keeps port 8123
  // because it is not 80.
  EXPECT_EQ(head,
            "POST /pap HTTP/1.0\r\nUser-Agent: " + std::string(common::kProductBanner) +
                "\r\nAccept: */*\r\nConnection: Close\r\n"
                "Authorization: Basic cHVzaGVyOlBhNTU=\r\nHost: 127.0.0.1:8123\r\n"
                "Content-Type: multipart/related; boundary=\"--mime-boundary-wap-push-1234ABCD\"; "
                "type=\"application/xml\"\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n");
  // The next boundary begins with "----mime": the "--" delimiter followed by a boundary that
  // itself starts with "--".
  const std::string control = Between(body, "Content-Type: application/xml\r\n", "----mime");
  const std::string length = Between(control, "Content-Length: ", "\r\n\r\n");
  const std::string entity = control.substr(control.find("\r\n\r\n") + 4);
  EXPECT_EQ(std::to_string(entity.size()), length);
  // The push id is lowercase hex, and the host name "relay<1>" is escaped.
  EXPECT_NE(entity.find("<push-message push-id=\"1234abcd@relay&lt;1&gt;\">"), std::string::npos);
  EXPECT_NE(entity.find("address-value=\"WAPPUSH=+447700900002/TYPE=PLMN@ppg.test\""),
            std::string::npos);

  // The odd last digit is dropped; the content is exactly the octets.
  const std::string content =
      Between(body, "X-Wap-Application-id: 4\r\nContent-Length: 41\r\n\r\n", "\r\n----mime");
  EXPECT_EQ(content, common::test::FromHex(kNotificationHex));
  EXPECT_TRUE(body.ends_with("\r\n----mime-boundary-wap-push-1234ABCD--\r\n"));
}

TEST(PapRequestTest, ValuesCannotAddLinesOrMarkup) {
  PapTarget target;
  ASSERT_TRUE(ParsePapUrl("ppg.test/pap", target));
  // Empty user, password and domain: no Authorization line and no "@" after the address.
  const std::string request =
      BuildPapRequest(target, {"", "", "", "h"},
                      {"+44\"/><x", "text/plain\r\nX-Evil: 1", "my.app\nX-Evil: 2", "00"}, 1);
  // The CR and LF inside the values are removed, so neither X-Evil text starts a line of its own.
  EXPECT_EQ(request.find("\nX-Evil"), std::string::npos);
  EXPECT_EQ(request.find("Authorization"), std::string::npos);
  // Port 80 from the scheme-less URL, so the Host line carries no port.
  EXPECT_NE(request.find("\r\nHost: ppg.test\r\n"), std::string::npos);
  EXPECT_NE(request.find("WAPPUSH=+44&quot;/&gt;&lt;x/TYPE=PLMN\""), std::string::npos);
  // With its LF removed, the injected header runs on as part of the application id value.
  EXPECT_NE(request.find("X-Wap-Application-id: my.appX-Evil: 2\r\n"), std::string::npos);
}

class PapDeliveryTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    server_.Start(dir_, false);
  }
  void TearDown() override {
    server_.Stop();
    test::DataDirTest::TearDown();
  }
  int Deliver(const std::string& url) {
    return DeliverWAPPushViaPAPTo(url, "+447700900002", "application/vnd.wap.mms-message",
                                  "x-wap-application:mms.ua", kNotificationHex);
  }
  common::test::TestServer server_;
};

TEST_F(PapDeliveryTest, OnlyA2xxAnswerCounts) {
  const std::string base = "127.0.0.1:" + std::to_string(server_.port());
  // The test server answers with the status named in the path, so only this 202 counts as
  // delivered.
  EXPECT_EQ(Deliver(base + "/status/202"), 1);
  EXPECT_EQ(Deliver(base + "/status/500"), 0);
  EXPECT_EQ(Deliver("https://" + base + "/status/202"), 0);
  EXPECT_EQ(Deliver(""), 0);
  const auto requests = server_.Requests();
  // Only the first two deliveries reached the server: the https URL fails parsing and the empty
  // URL returns before connecting.
  ASSERT_EQ(requests.size(), 2u);  // the https URL never connected
  EXPECT_TRUE(requests[0].bytes.starts_with("POST /status/202 HTTP/1.0\r\n"));
  EXPECT_NE(requests[0].bytes.find(common::test::FromHex(kNotificationHex)), std::string::npos);
  server_.Stop();
  // With the server stopped the connection fails, which gives 0.
  EXPECT_EQ(Deliver(base + "/status/202"), 0);
}

TEST_F(PapDeliveryTest, PushHeadersCarryInitiatorAndFlag) {
  const std::string ini = dir_ + "ORVIK.INI";
  std::string hex = "0106";
  BuildWAPPushHeader(hex, "AF84");
  // With neither setting present, only the length (2) and the given octets are appended.
  EXPECT_EQ(hex, "0106" "02" "AF84");
  pradlo::IniWriteString(ini, "ORVIK", "WAPPushInitiatorURI", "http://a");
  pradlo::IniWriteString(ini, "ORVIK", "WAPPushFlag", "1");
  hex = "0106";
  BuildWAPPushHeader(hex, "AF84");
  // 0x0E = 14 octets: 2 from the given headers, 1 for the initiator header, 8 for the URI, 1
  // terminator and 2 for the flag.
  EXPECT_EQ(hex, "0106" "0E" "AF84" "B1" "687474703A2F2F61" "00" "B481");
  // A flag of three letters gives the plain flag octet; a long URI a uintvar length.
  pradlo::IniWriteString(ini, "ORVIK", "WAPPushFlag", "abc");
  pradlo::IniWriteString(ini, "ORVIK", "WAPPushInitiatorURI", std::string(200, 'u'));
  hex = "";
  BuildWAPPushHeader(hex, "AF84");
  EXPECT_TRUE(hex.starts_with("814E" "AF84" "B1")) << hex.substr(0, 12);  // 2 + 202 + 2 = 206
  EXPECT_TRUE(hex.ends_with("00" "B480"));

  // tshark reads both headers of a whole push from port 9200 to 2948.
  pradlo::IniWriteString(ini, "ORVIK", "WAPPushInitiatorURI", "http://relay.example/push");
  pradlo::IniWriteString(ini, "ORVIK", "WAPPushFlag", "3");
  hex = "0106";
  BuildWAPPushHeader(hex, "BEAF84");
  hex += kNotificationHex;
  // Decodes a full push built from these headers plus the notification, and expects the initiator
  // URI, both flag bits and the transaction id, joined by "|".
  EXPECT_EQ(test::TsharkPushFields(dir_, hex,
                                   {"wsp.header.initiator_uri", "wsp.header.push_flag.authenticated",
                                    "wsp.header.push_flag.trusted", "mmse.transaction_id"}),
            "http://relay.example/push|1|1|N1\n");
}

TEST(PapRequestTest, ControlEntityIsWellFormedXml) {
  PapTarget target;
  ASSERT_TRUE(ParsePapUrl("127.0.0.1:8123/pap", target));
  const std::string request = BuildPapRequest(target, {"", "", "ppg&test", "host\"<x>"},
                                              {"+44<&>\"'", "application/vnd.wap.sic", "", "00"}, 7);
  // Stops at the "--" that starts the next boundary, so only the control part is taken.
  const std::string control = Between(request, "Content-Type: application/xml\r\nContent-Length: ", "--");
  const std::string entity = control.substr(control.find("\r\n\r\n") + 4);
  const std::string path = std::filesystem::temp_directory_path() / "pap-control.xml";
  ASSERT_TRUE(plat::WriteWholeFileAtomic(path, entity));
  // Any non-zero exit from xmllint means the escaped values broke the XML.
  const plat::SpawnResult lint = plat::RunProcess({"/usr/bin/xmllint", "--noout", path}, 60000, true, 1 << 20,
                                                  {}, true);
  EXPECT_EQ(lint.exit_code, 0) << lint.output << entity;
  plat::RemoveFile(path);
}

}  // namespace
}  // namespace relay
