// Requests to the gateway's web port, read back from a recording HTTP
// server, and the receive callback of header files.
#include "relay/notify/gateway_sms.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/http/test_http_server.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/debug_log.h"
#include "relay/core/relay_test_dir.h"

namespace relay {
namespace {

class GatewaySmsTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    server_.Start(dir_, false);
    Orvik("WebPort", std::to_string(server_.port()));
  }
  void TearDown() override {
    server_.Stop();
    CloseDebugLog();
    test::DataDirTest::TearDown();
  }
  std::string RequestLine(size_t n) {
    const auto requests = server_.Requests();
    if (n >= requests.size()) return "";
    return requests[n].bytes.substr(0, requests[n].bytes.find("\r\n"));
  }
  void Orvik(const char* key, const std::string& value) {
    pradlo::IniWriteString(dir_ + "ORVIK.INI", "ORVIK", key, value);
  }
  common::test::TestServer server_;
};

TEST_F(GatewaySmsTest, TextSmsRequestEscapesEveryControlByteAndAddsSenderOnlyWhenGiven) {
  SendTextSMS("", "+447700900002", "Line 1\r\nLine 2");
  SendTextSMS("Shop", "+447700900002", "a&b=c");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(RequestLine(0), "GET /?PhoneNumber=%2B447700900002&Text=Line%201%0D%0ALine%202 HTTP/1.1");
  EXPECT_NE(requests[0].bytes.find("\r\nAuthorization: Basic bG9jYWxzeXN0ZW06eW9sbg==\r\n"),
            std::string::npos);
  EXPECT_EQ(RequestLine(1), "GET /?PhoneNumber=%2B447700900002&Text=a%26b=c&Sender=Shop HTTP/1.1");
}

TEST_F(GatewaySmsTest, AnswersComeBackWithTheirStatus) {
  GatewayAnswer ok = RequestGateway("/text", "Test");
  EXPECT_TRUE(ok.answered);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello");
  GatewayAnswer refused = RequestGateway("/status/500", "Test");
  EXPECT_TRUE(refused.answered);
  EXPECT_EQ(refused.status, 500);
  // The recording server answers the SMS path with 404: not sent.
  EXPECT_FALSE(SendTextSMS("", "+44", "x"));
}

TEST_F(GatewaySmsTest, ClosedPortIsLoggedUnderSendTextSMS) {
  ConfigureDebugLog(true, 0, dir_);
  server_.Stop();
  EXPECT_FALSE(SendTextSMS("", "+447700900002", "hello"));
  CloseDebugLog();
  std::string log;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "QUIBDEBUG.LOG", log));
  EXPECT_NE(log.find("SendTextSMS:  Internal Error - Unable to connect to SMS Gateway to send message"),
            std::string::npos)
      << log;
}

TEST_F(GatewaySmsTest, ReceiveCallbackAsUrlAndAsArgumentVector) {
  Orvik("ReceiveMMSCallback", server_.Url("/cb?f=@@Filename@@"));
  ExecReceiveMMSCallback(dir_ + "MMSIN/4A2B.hdr");
  EXPECT_EQ(RequestLine(0), "GET /cb?f=4A2B.hdr HTTP/1.1");

  // No shell: ";" stays inside its argument, which the program writes out.
  const std::string out = dir_ + "args.txt";
  const std::string script = dir_ + "cb.sh";
  ASSERT_TRUE(plat::WriteWholeFileAtomic(script, "#!/bin/sh\nprintf '%s|' \"$@\" > " + out + "\n"));
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  Orvik("ReceiveMMSCallback", script + " @@Filename@@ \"a;touch " + dir_ + "pwned\"");
  ExecReceiveMMSCallback("/x/y/name.hdr");
  std::string args;
  ASSERT_TRUE(plat::ReadWholeFile(out, args));
  EXPECT_EQ(args, "name.hdr|a;touch " + dir_ + "pwned|");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "pwned"));
}

TEST(ReplaceControlCharsTest, LineBreaksBecomeBlanks) {
  std::string text = "one\r\ntwo\tthree\x1f";
  ReplaceControlChars(text);
  EXPECT_EQ(text, "one  two three ");
}

}  // namespace
}  // namespace relay
