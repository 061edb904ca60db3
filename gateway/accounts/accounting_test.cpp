// Accounting callbacks against tools/accounting_server.py (Python's
// http.server) on loopback: the exact query strings, the answers that refuse
// or steer a message, per-recipient pre-authorisation and keep-alive reuse.
#include "gateway/accounts/accounting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/http/accounting_server_process.h"
#include "gateway/core/debug_log_control.h"
#include "gateway/core/services_test_env.h"
#include "gateway/net/http_client.h"
#include "gateway/net/keep_alive_pool.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace gw {
namespace {

// One logged request. client_port is compared across requests to tell a reused connection from a
// new one; target is the path and query exactly as received.
struct Request {
  int client_port;
  std::string target;  // path and query as sent
};

// One server for the whole suite; each test starts with no answer and an
// empty request log.
class AccountingTest : public test::ServicesTest {
 protected:
  // Started once for the whole suite. A port still 0 afterwards means it failed to start, and
  // SetUp then fails every test.
  static void SetUpTestSuite() {
    server_.Start("zint-accounting");
    server_dir_ = server_.dir;
    port_ = server_.port;
  }

  static void TearDownTestSuite() { server_.Stop(); }

  void SetUp() override {
    ServicesTest::SetUp();
    ASSERT_NE(port_, 0) << "the accounting server did not start";
    // Removing these files leaves the server with no answer, answer table or status and an empty
    // log, so no test sees another test's requests or answers.
    for (const char* name : {"requests.log", "answer", "answers.json", "status"}) {
      plat::RemoveFile(server_dir_ + name);
    }
    // Each test starts with keep-alive on; a test that needs fresh connections switches it off
    // itself.
    UseUrl(Base() + "/account", true);
  }

  void TearDown() override {
    // Drops pooled connections so a connection kept alive in one test cannot carry the next test's
    // first request.
    DrainKeepAlivePool();
    ServicesTest::TearDown();
  }

  static std::string Base() { return "http://127.0.0.1:" + std::to_string(port_); }

  void UseUrl(const std::string& url, bool keep_alive) {
    GlobalSettings settings;
    settings.SMSAccountingURL = url;
    settings.AccountingKeepAlive = keep_alive;
    SetSettings(settings);
  }

  // Sets the body and HTTP status for the requests that follow. A status other than 2xx makes the
  // request count as failed.
  void Answer(const std::string& body, int status = 200) {
    WriteFile(server_dir_ + "answer", body);
    WriteFile(server_dir_ + "status", std::to_string(status));
  }

  // Each log line is "<client port> <target>", split at the first blank.
  std::vector<Request> Requests() {
    std::vector<Request> out;
    std::istringstream log(ReadFile(server_dir_ + "requests.log"));
    std::string line;
    while (std::getline(log, line)) {
      size_t blank = line.find(' ');
      out.push_back({std::stoi(line.substr(0, blank)), line.substr(blank + 1)});
    }
    return out;
  }

  std::string LastTarget() {
    auto all = Requests();
    return all.empty() ? std::string() : all.back().target;
  }

  static inline common::test::AccountingServerProcess server_;
  static inline std::string server_dir_;
  static inline int port_ = 0;
};

// Chosen to exercise escaping ("+" becomes %2B, "Shop & Co" becomes Shop%20%26%20Co) and every
// optional parameter. DCS 0xF5 is neither GSM nor UCS-2, so the data stays binary and goes as
// Data.
AccountingFields SampleMessage() {
  AccountingFields m;
  m.user = "alice";
  m.recipient = "+4711";
  m.submit_address = "127.0.0.1";
  m.sender = "Shop & Co";
  m.binary = true;
  m.pid = 0x41;
  m.dcs = 0xF5;  // 8-bit data
  m.udh = "050003010201";
  m.data = "0A0B";
  m.receipt_requested = true;
  return m;
}

TEST_F(AccountingTest, PreAuthorisationSendsTheParametersInOrder) {
  // An empty answer accepts.
  Answer("");
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", SampleMessage(), 2, "fast", nullptr, nullptr,
                                 nullptr, nullptr),
            0u);
  EXPECT_EQ(LastTarget(),
            "/account?PreAuth=Yes&Type=SMSSend&From=alice&To=%2B4711&MsgCount=2"
            "&SubmitIP=127.0.0.1&SMSCRoute=fast&Sender=Shop%20%26%20Co&Binary=1&PID=41&DCS=F5"
            "&UDH=050003010201&Data=0A0B&ReceiptRequested=Yes");

  // A URL that already holds a query gets "&"; empty values and zeros are left out.
  UseUrl(Base() + "/account?key=1", true);
  // Not binary, with zero PID and DCS, so Binary, PID and DCS are absent and the data goes as Text
  // with CR, LF and "#" escaped.
  AccountingFields plain;
  plain.user = "bob";
  plain.data = "Hi there\r\n#1";
  SMSAccountingPreAuth("SMSSend", plain, 1, "", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(LastTarget(),
            "/account?key=1&PreAuth=Yes&Type=SMSSend&From=bob&MsgCount=1&Text=Hi%20there%0D%0A%231");
}

// A message at the data limit, every character escaped, is sent whole.
TEST_F(AccountingTest, LongEscapedDataIsNeverCut) {
  AccountingFields m;
  // Every '&' becomes "%26", tripling the value to 24573 characters; none of it may be cut, either
  // in the built URL or in the request the server logs.
  m.data = std::string(8191, '&');
  std::string url = BuildPreAuthUrl("http://127.0.0.1/a", "SMSSend", m, 1, "");
  std::string escaped;
  for (int i = 0; i < 8191; ++i) escaped += "%26";
  EXPECT_EQ(url, "http://127.0.0.1/a?PreAuth=Yes&Type=SMSSend&MsgCount=1&Text=" + escaped);

  Answer("");
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", m, 1, "", nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(LastTarget(), "/account?PreAuth=Yes&Type=SMSSend&MsgCount=1&Text=" + escaped);
}

TEST_F(AccountingTest, NotificationSendsTheParametersInOrder) {
  AccountingEvent event;
  event.message_id = "0000ABCD.REQ";
  event.smsc_message_id = "smsc-1";
  event.receipt_message_id = "r1";
  event.receipt_message_id_orig = "r0";
  event.route = "fast";
  event.route_charge = "0.5";
  event.user_data = "ref 7";
  // Split at " -- " into Status=OK and an SMSCName without the blanks after the separator.
  // MessageID stands where the pre-authorisation has MsgCount.
  AccountingCallbackWithStatus("SMSOut", SampleMessage(), event,
                               "OK --   SMPP - 127.0.0.1:2775");
  EXPECT_EQ(LastTarget(),
            "/account?Type=SMSOut&From=alice&To=%2B4711&MessageID=0000ABCD.REQ"
            "&SubmitIP=127.0.0.1&Sender=Shop%20%26%20Co&Binary=1&PID=41&DCS=F5"
            "&UDH=050003010201&Data=0A0B&ReceiptRequested=Yes&SMSCRoute=fast&SMSCMsgId=smsc-1"
            "&SMSCReceiptMsgId=r1&SMSCReceiptMsgIdOrig=r0&SMSCName=SMPP%20-%20127.0.0.1:2775"
            "&Status=OK&RouteCharge=0.5&UserData=ref%207");
}

TEST_F(AccountingTest, BinaryTextIsSentReadable) {
  AccountingFields m;
  m.binary = true;
  m.dcs = 0x00;        // GSM 7-bit, packed
  m.data = "C834";     // "Hi"
  // DCS 0 is left out of the URL and Binary is dropped, because the data is converted to text.
  SMSAccountingCallback("SMSIn", m, AccountingEvent());
  EXPECT_EQ(LastTarget(), "/account?Type=SMSIn&Text=Hi");

  m.dcs = 0x08;        // UCS-2
  m.data = "00E9004C";  // "éL"
  // DCS 8 is nonzero, so it stays in the URL; the UTF-8 bytes of the accented letter are escaped.
  SMSAccountingCallback("SMSIn", m, AccountingEvent());
  EXPECT_EQ(LastTarget(), "/account?Type=SMSIn&DCS=8&Text=%C3%A9L");

  // After a 6-octet header the septets start one fill bit later.
  m.dcs = 0x00;
  // 12 hex digits make a 6-octet header, so the unpacking starts one fill bit later.
  m.udh = "050003010201";
  m.data = "9061";     // "Ha" packed after 1 fill bit
  SMSAccountingCallback("SMSIn", m, AccountingEvent());
  EXPECT_EQ(LastTarget(), "/account?Type=SMSIn&UDH=050003010201&Text=Ha");
}

TEST_F(AccountingTest, AnswersRefuseWithTheirCode) {
  struct Case {
    const char* answer;
    uint32_t code;
  } cases[] = {
      {"", 0},
      {"OK", 0},
      {"SMPPErrorCode=0x45", 0x45},
      {"SMPPErrorCode=69", 69},
      {"smpperrorcode=0x4F\r\n", 0x4F},
      {"PreAuth=Deny", 88},
      {"PREAUTH=DENY\r\nSMPPErrorCode=0", 88},
      {"SMPPErrorCode=0x45<br>", 0x45},
  };
  // 88 is kPreAuthThrottled (0x58). A denial with code 0 refuses as throttled, and "<br>" ends the
  // hexadecimal code.
  for (const Case& c : cases) EXPECT_EQ(PreAuthAnswerCode(c.answer), c.code) << c.answer;

  Answer("SMPPErrorCode=0x45");
  std::string reject;
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", SampleMessage(), 1, "", nullptr, nullptr, nullptr,
                                 &reject),
            0x45u);
  // The answer has no RejectMessage=, so the default text is given.
  EXPECT_EQ(reject, "Quota exceeded for account");

  // A refusal the application decided, and the same code for an outage,
  // told apart by answered.
  bool answered = false;
  Answer("PreAuth=Deny\r\nRejectMessage=No credit\r\n");
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", SampleMessage(), 1, "", nullptr, nullptr, nullptr,
                                 &reject, &answered),
            88u);
  EXPECT_EQ(reject, "No credit");
  EXPECT_TRUE(answered);

  // The same code as a decided refusal, but answered turns false, which is how the caller tells
  // the outage apart.
  Answer("", 500);  // no usable answer refuses as throttled
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", SampleMessage(), 1, "", nullptr, nullptr, nullptr,
                                 &reject, &answered),
            88u);
  EXPECT_FALSE(answered);

  // Nothing listens on port 1 of loopback, so the connection fails and answered, set true just
  // before, goes false.
  UseUrl("http://127.0.0.1:1/account", false);  // nobody listens there
  answered = true;
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", SampleMessage(), 1, "", nullptr, nullptr, nullptr,
                                 nullptr, &answered),
            88u);
  EXPECT_FALSE(answered);

  // With the URL empty the call accepts and reports answered without any request reaching the
  // server.
  UseUrl("", false);  // switched off: everything is accepted, nothing asked
  size_t asked = Requests().size();
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", SampleMessage(), 1, "", nullptr, nullptr, nullptr,
                                 nullptr, &answered),
            0u);
  EXPECT_TRUE(answered);
  EXPECT_EQ(Requests().size(), asked);
}

TEST_F(AccountingTest, AnswerValuesAreCutAtTheirLimits) {
  std::string long_value(150, 'a');
  // Values are cut to 100 characters, the key is matched without regard to case, and a value ends
  // at "<".
  EXPECT_EQ(GetAnswerValue("UserData=" + long_value, "userdata="), std::string(100, 'a'));
  EXPECT_EQ(GetAnswerValue("<p>UserData=abc</p>", "UserData="), "abc");
  bool found = true;
  EXPECT_EQ(GetAnswerValue("nothing", "UserData=", &found), "");
  EXPECT_FALSE(found);
}

TEST_F(AccountingTest, AnswerGivesRouteChargeAndUserData) {
  SetOrvik("ORVIK", "Modem1", "SMPP - 127.0.0.1:2775");
  SetOrvik("SMPP - 127.0.0.1:2775", "RouteName", "fast");
  // "FAST  " is trimmed, matched to "fast" without regard to case and returned as written. ";"
  // ends the charge, and reject "old" is cleared on acceptance.
  Answer("RouteCharge=2.5;\r\nUserData=ref 7\r\nSMSCRoute=FAST  \r\n");
  std::string route, charge, data, reject = "old";
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", SampleMessage(), 1, "", &route, &charge, &data,
                                 &reject),
            0u);
  EXPECT_EQ(route, "FAST");
  EXPECT_EQ(charge, "2.5");
  EXPECT_EQ(data, "ref 7");
  EXPECT_EQ(reject, "");

  // A connection's own name is a valid route too.
  Answer("SMSCRoute=SMPP - 127.0.0.1:2775");
  SMSAccountingPreAuth("SMSSend", SampleMessage(), 1, "", &route, nullptr, nullptr, nullptr);
  EXPECT_EQ(route, "SMPP - 127.0.0.1:2775");

  // A name that matches nothing leaves route empty.
  Answer("SMSCRoute=nowhere");
  SMSAccountingPreAuth("SMSSend", SampleMessage(), 1, "", &route, nullptr, nullptr, nullptr);
  EXPECT_EQ(route, "");

  // A notification of a submission may choose the route too.
  Answer("SMSCRoute=fast");
  std::string out_route;
  SMSAccountingCallback("SMSSend", SampleMessage(), AccountingEvent(), &out_route);
  EXPECT_EQ(out_route, "fast");
  // For a type other than SMSSend the answer's route is ignored, and out_route keeps its value.
  out_route = "kept";
  SMSAccountingCallback("SMSOut", SampleMessage(), AccountingEvent(), &out_route);
  EXPECT_EQ(out_route, "kept");
}

TEST_F(AccountingTest, PerRecipientPreAuthorisationStopsAtTheFirstRefusal) {
  SetOrvik("ORVIK", "SMSAccountingPreAuthPerRecip", "Yes");
  // The answer depends on the To= of each request: 222 is denied, while 111 is accepted with a
  // charge and user data.
  WriteFile(server_dir_ + "answers.json",
            R"([["To=222", "PreAuth=Deny"], ["To=111", "RouteCharge=0.5\r\nUserData=u1"]])");
  common::StringList recipients, routes, charges, user_data;
  for (const char* r : {"111", "222", "333"}) common::StringListAdd(recipients, r);
  std::string reject;
  // Six messages over three recipients ask for 2 each, and the refusal at 222 stops the run before
  // 333 is asked.
  EXPECT_EQ(AccountingPreAuthPerRecip("SMSSend", SampleMessage(), recipients, 6, "", &routes,
                                      &charges, &user_data, &reject),
            88u);
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].target.find("&To=111&MsgCount=2&"), std::string::npos);
  EXPECT_NE(requests[1].target.find("&To=222&MsgCount=2&"), std::string::npos);
  // Two entries, the refusing recipient's charge empty, so entry i stays with recipient i.
  ASSERT_EQ(common::StringListCount(charges), 2u);
  EXPECT_EQ(*common::StringListGet(charges, 0), "0.5");
  EXPECT_EQ(*common::StringListGet(charges, 1), "");
  EXPECT_EQ(*common::StringListGet(user_data, 0), "u1");
  EXPECT_EQ(common::StringListCount(routes), 2u);
  EXPECT_EQ(reject, "Quota exceeded for account");
}

TEST_F(AccountingTest, SubmissionFormsTellSilenceFromRefusal) {
  common::StringList recipients;
  common::StringListAdd(recipients, "111");
  // Both modes must report silence as answered false and a decision as true. answered starts true,
  // so a false can only come from the call.
  for (const char* per_recipient : {"No", "Yes"}) {
    SetOrvik("ORVIK", "SMSAccountingPreAuthPerRecip", per_recipient);
    bool answered = true;
    Answer("", 500);
    EXPECT_EQ(AccountingPreAuthPerRecip("SMSSend", SampleMessage(), recipients, 1, "", nullptr,
                                        nullptr, nullptr, nullptr, &answered),
              88u);
    EXPECT_FALSE(answered) << per_recipient;
    Answer("PreAuth=Deny");
    EXPECT_EQ(AccountingPreAuthPerRecip("SMSSend", SampleMessage(), recipients, 1, "", nullptr,
                                        nullptr, nullptr, nullptr, &answered),
              88u);
    EXPECT_TRUE(answered) << per_recipient;
  }
}

TEST_F(AccountingTest, OneRequestForAllJoinsUpToAHundredRecipients) {
  // The answer carries a charge, but the shared request hands no per-recipient values back.
  Answer("RouteCharge=9");
  common::StringList recipients, charges;
  common::StringListAdd(recipients, "  111");
  common::StringListAdd(recipients, "222");
  EXPECT_EQ(AccountingPreAuthPerRecip("SMSSend", SampleMessage(), recipients, 4, "", nullptr,
                                      &charges, nullptr, nullptr),
            0u);
  // The blanks before "111" are skipped, and the joining comma is escaped as %2C.
  EXPECT_NE(LastTarget().find("&From=alice&To=111%2C222&MsgCount=4&"), std::string::npos);
  EXPECT_TRUE(charges.absent());  // nothing is taken from a shared answer

  common::StringList many;
  // 101 recipients exceed kMaxJoinedRecipients, so To is left out while MsgCount stays 101. Each
  // call makes one request, two in all.
  for (int i = 0; i < 101; ++i) common::StringListAdd(many, std::to_string(1000 + i));
  AccountingPreAuthPerRecip("SMSSend", SampleMessage(), many, 101, "", nullptr, nullptr,
                            nullptr, nullptr);
  EXPECT_NE(LastTarget().find("&From=alice&MsgCount=101&"), std::string::npos);
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(AccountingTest, KeptAliveConnectionCarriesTheNextRequest) {
  Answer("");
  // Keep-alive is on from SetUp, so the three requests share one client port.
  for (int i = 0; i < 3; ++i) SMSAccountingCallback("SMSOut", SampleMessage(), AccountingEvent());
  auto kept = Requests();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].client_port, kept[1].client_port);
  EXPECT_EQ(kept[1].client_port, kept[2].client_port);

  // With keep-alive off and the pool drained, each request opens its own connection, so
  // consecutive ports differ.
  UseUrl(Base() + "/account", false);
  DrainKeepAlivePool();
  for (int i = 0; i < 2; ++i) SMSAccountingCallback("SMSOut", SampleMessage(), AccountingEvent());
  auto fresh = Requests();
  ASSERT_EQ(fresh.size(), 5u);
  EXPECT_NE(fresh[3].client_port, fresh[4].client_port);
}

}  // namespace
}  // namespace gw
