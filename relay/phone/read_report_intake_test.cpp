// A handset's read report through the MM1 intake: the engine gets it under
// the read message's own store id when the report names a message of this
// relay, else under a fresh one (another relay's id is no path here). And
// the id a submission hands the engine.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/quota/account_quota.h"
#include "libs/quibdll/quibdll.h"
#include "platform/file.h"
#include "relay/core/debug_log.h"
#include "relay/core/relay_test_dir.h"
#include "relay/phone/mm1_intake.h"
#include "relay/phone/phone_fuzz_check.h"
#include "relay/store/message_origin.h"
#include "relay/store/message_records.h"

namespace relay {
namespace {

std::vector<DeliveryRequest> g_delivered;

// The SQL store as the report tests see it: one message of +447700900003,
// one id whose look-up fails, nothing else.
int FakeLocalIdGet(const char* id, char* sender, size_t sender_size, char* route, size_t route_size) {
  if (std::string_view(id) == "failing@mmsc.test") return -1;
  if (std::string_view(id) != "known@mmsc.test") return 0;
  std::snprintf(sender, sender_size, "+447700900003");
  std::snprintf(route, route_size, "%s", "");
  return 1;
}

int Record(DeliveryRequest& request, std::string*) {
  g_delivered.push_back(request);
  return 1;
}

int RecordAndRefuse(DeliveryRequest& request, std::string* reason) {
  Record(request, reason);
  return 0;
}

class ReadReportIntakeTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    ASSERT_TRUE(SetUpMM1Fuzz());  // HostName mmsc.test, user +447700900001 with "pw"
    SetOriginStoreForTest(nullptr);  // no SQL store, unless a test binds one
    g_delivered.clear();
  }

  // +447700900001 reports that it read message_id of +447700900002; the
  // answer's status line.
  std::string Report(const std::string& message_id) {
    std::string pdu = std::string("\x8C\x87\x8D\x92\x8B", 5) + message_id + '\0' + "\x97" +
                      "+447700900002/TYPE=PLMN" + '\0' + std::string("\x89\x01\x81\x9B\x80", 5);
    const std::string text = Post(pdu);
    return text.substr(0, text.find("\r\n"));
  }

  // The whole answer to pdu posted by +447700900001.
  std::string Post(const std::string& pdu, MM1DeliverFunction deliver = Record) {
    std::string request = "POST /+447700900001=pw HTTP/1.1\r\nHost: mmsc.test\r\n"
                          "Content-Type: application/vnd.wap.mms-message\r\nContent-Length: " +
                          std::to_string(pdu.size()) + "\r\n\r\n";
    const std::string whole = request + pdu;  // the exchange only views it
    HttpExchange exchange;
    exchange.header_length = request.size();
    exchange.request = whole;
    exchange.client = "127.0.0.1";
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return "";
    exchange.socket = fds[0];
    EXPECT_TRUE(ProcessMM1Request(exchange, deliver));
    char answer[512] = {};
    const ssize_t n = ::recv(fds[1], answer, sizeof answer - 1, MSG_DONTWAIT);
    ::close(fds[0]);
    ::close(fds[1]);
    return std::string(answer, n > 0 ? static_cast<size_t>(n) : 0);
  }
};

// A handset's submission hands the engine the id its confirmation gives, so
// that the engine records it and the reports name it.
TEST_F(ReadReportIntakeTest, SubmissionHandsTheConfirmedIdToTheEngine) {
  const std::string send_req = std::string("\x8C\x80\x98T1\0\x8D\x92\x97", 9) +
                               "+447700900002/TYPE=PLMN" + '\0' + std::string("\x84\xA3\x00", 3);
  const std::string answer = Post(send_req);
  ASSERT_EQ(g_delivered.size(), 1u) << answer;
  const DeliveryRequest& r = g_delivered[0];
  EXPECT_EQ(r.message_id, r.store_id + "@mmsc.test");
  // The m-send-conf: status Ok, then Message-ID.
  const size_t conf = answer.find("\r\n\r\n");
  ASSERT_NE(conf, std::string::npos) << answer;
  const std::string pdu = answer.substr(conf + 4);
  EXPECT_NE(pdu.find(std::string("\x92\x80\x8B", 3) + r.message_id + '\0'), std::string::npos);
}

// The sender's quota counts a submission as the intake takes it on (the
// engine is told not to count it again), and a submission the engine
// refuses takes its count back.
TEST_F(ReadReportIntakeTest, SubmissionIsCountedAsItIsTakenOnAndUncountedWhenRefused) {
  const std::string send_req = std::string("\x8C\x80\x98T1\0\x8D\x92\x97", 9) +
                               "+447700900002/TYPE=PLMN" + '\0' + "\x97" + "+447700900003/TYPE=PLMN" +
                               '\0' + std::string("\x84\xA3\x00", 3);
  const common::QuotaDate today = common::LocalQuotaDate();
  const std::string quota = quibdll::GetQuibUserDirectory("+447700900001") + "+447700900001-" +
                            std::to_string(today.year) + ".QTA";
  auto counted = [&] {
    uint32_t count = 0;
    common::CheckQuotaFile(quota, today, common::kNoQuotaLimit, common::kNoQuotaLimit, 0, true, 0, &count);
    return count;
  };
  Post(send_req);
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_TRUE(g_delivered[0].sender_counted);
  EXPECT_EQ(counted(), 2u);
  const std::string answer = Post(send_req, RecordAndRefuse);
  ASSERT_EQ(g_delivered.size(), 2u);
  EXPECT_NE(answer.find(std::string("\x92\xE5", 2)), std::string::npos) << answer;
  EXPECT_EQ(counted(), 2u);
}

TEST_F(ReadReportIntakeTest, ReportGoesUnderTheReadMessagesStoreIdOrANewOne) {
  struct Case {
    const char* message_id;
    const char* store_id;  // nullptr: a new one
  } cases[] = {
      {"20240705/21/0000000D@mmsc.test", "20240705/21/0000000D"},
      {"20240705/21/0000000D@MMSC.TEST", "20240705/21/0000000D"},
      {"20240705/21/0000000D", "20240705/21/0000000D"},
      {"X1234@other.relay", nullptr},
      {"../../QUIB@mmsc.test", nullptr},
  };
  for (const Case& c : cases) {
    g_delivered.clear();
    EXPECT_NE(Report(c.message_id).find(" 200 "), std::string::npos) << c.message_id;
    ASSERT_EQ(g_delivered.size(), 1u) << c.message_id;
    const DeliveryRequest& r = g_delivered[0];
    EXPECT_EQ(r.pdu.at(1), 0x87) << c.message_id;
    if (c.store_id != nullptr) {
      EXPECT_EQ(r.store_id, c.store_id) << c.message_id;
    } else {
      // A fresh id of the store's form, never the report's text.
      EXPECT_TRUE(IsStoreId(r.store_id)) << r.store_id;
      EXPECT_EQ(r.store_id.find(c.message_id), std::string::npos) << r.store_id;
    }
  }
}

// With the SQL store bound a read report goes only to the sender it
// recorded for the message, whoever the report's To names; a report on an
// id the store does not know goes nowhere, and one the store cannot judge
// now is answered 503, so the handset sends it again.
TEST_F(ReadReportIntakeTest, ReportGoesOnlyToTheRecordedSender) {
  common::SqlApi store{};
  store.sqlMMSLocalIDGet = FakeLocalIdGet;
  SetOriginStoreForTest(&store);
  struct Case {
    const char* message_id;
    const char* status;
    bool delivered;
  } cases[] = {
      {"known@mmsc.test", " 200 ", true},
      {"unknown@mmsc.test", " 200 ", false},
      {"failing@mmsc.test", " 503 ", false},
  };
  for (const Case& c : cases) {
    g_delivered.clear();
    EXPECT_NE(Report(c.message_id).find(c.status), std::string::npos) << c.message_id;
    ASSERT_EQ(g_delivered.size(), c.delivered ? 1u : 0u) << c.message_id;
    if (!c.delivered) continue;
    const DeliveryRequest& r = g_delivered[0];
    ASSERT_EQ(r.recipients.size(), 1u);
    EXPECT_NE(r.recipients[0].find("+447700900003"), std::string::npos) << r.recipients[0];
    EXPECT_EQ(r.recipients[0].find("+447700900002"), std::string::npos) << r.recipients[0];
    // The report's To names the one it goes to.
    const std::string pdu(r.pdu.begin(), r.pdu.end());
    EXPECT_NE(pdu.find(std::string("\x97+447700900003\0", 15)), std::string::npos);
  }
}

TEST_F(ReadReportIntakeTest, AReportHeldByAFailingStoreLogsOnceAMinute) {
  common::SqlApi store{};
  store.sqlMMSLocalIDGet = FakeLocalIdGet;
  SetOriginStoreForTest(&store);
  ConfigureDebugLog(true, 0, dir_);
  // The handset offers it again and again; each time it is held.
  for (int i = 0; i < 3; ++i) EXPECT_NE(Report("failing@mmsc.test").find(" 503 "), std::string::npos);
  CloseDebugLog();
  std::string log;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + kDebugLogName, log));
  size_t lines = 0;
  for (size_t at = log.find("not taken now"); at != std::string::npos; at = log.find("not taken now", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
}

}  // namespace
}  // namespace relay
