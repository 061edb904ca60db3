// The send cycle with a scripted connection, and the link life cycle of the
// connection thread frame.
#include "gateway/links/send_cycle.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gateway/core/connection_tables.h"
#include "gateway/core/statistics.h"
#include "gateway/links/inbound_hooks.h"
#include "gateway/message/connection_status.h"
#include "gateway/message/queue_test_env.h"
#include "libs/pradlo/pradlo.h"

namespace gw {

// ---- Inbound processing, as the send cycle sees it ------------------------------------

namespace {
// Records what the fake inbound hooks were called with; SetUp resets it, so each test starts from
// no calls.
struct InboundCalls {
  std::vector<std::string> delivered;  // recipients handed to a local account
  std::vector<uint32_t> receipt_codes;
  // Only a recipient equal to this is treated as a local account; every other recipient goes on to
  // routing and submission.
  std::string local_recipient;         // the recipient FindInboundSMSRoute claims
} g_inbound;

// Stands in for find_local_route: ignores the service type and the route-to-user field, and always
// names the same account when it claims a recipient.
bool FindInboundSMSRoute(std::string_view recipient, std::string_view, std::string_view,
                         std::string& user) {
  if (recipient != g_inbound.local_recipient) return false;
  user = "alice";
  return true;
}

// Reports success, so HandleFile deletes the claimed file and, outside a relay queue, lowers the
// queue-size statistic.
bool DeliverReceivedSMS(const SmsMessage& message, std::string_view, std::string_view) {
  g_inbound.delivered.push_back(message.PhoneNumber);
  return true;
}

// Only the error code is kept: FailedReceipt calls this for each final failure, so tests compare
// receipt_codes with the failure code the submitter set.
bool WriteRejectedReceipt(plat::File&, std::string_view, std::string_view, std::string_view,
                          std::string_view, std::string_view, uint32_t error_code,
                          std::string_view) {
  g_inbound.receipt_codes.push_back(error_code);
  return true;
}

// The immediately invoked lambda installs the fakes during static initialisation, before any test
// runs; the flag itself is never read.
const bool kInboundFakes = [] {
  SetInboundHooks({.find_local_route = FindInboundSMSRoute,
                   .deliver_to_local = DeliverReceivedSMS,
                   .write_rejected_receipt = WriteRejectedReceipt});
  return true;
}();

namespace fs = std::filesystem;

// Appears after " -- " in the SMSOUT lines and, through FormatLinkName, names the settings section
// the routing tests write to.
constexpr char kConnection[] = "HTTP - 127.0.0.1:9";

// A connection whose answers the test scripts, one per submission.
class ScriptedSubmitter : public MessageSubmitter {
 public:
  // Each submission pops the front answer and applies it to an outcome that starts as Accepted;
  // once the deque is empty, every further submission is accepted.
  std::deque<std::function<void(SubmitOutcome&)>> answers;
  std::vector<std::string> submitted;  // file names, in order

  SubmitOutcome Submit(ConnectionThreadState&, SendItem& item) override {
    submitted.push_back(item.message.name);
    SubmitOutcome outcome;
    outcome.kind = SubmitOutcome::Kind::Accepted;
    if (!answers.empty()) {
      answers.front()(outcome);
      answers.pop_front();
    }
    return outcome;
  }
};

// Failed with neither final nor hold, so SettleOutcome fails it for good only when
// IsRetryCountExhausted says the count has run out.
void Temporary(SubmitOutcome& o) {
  o.kind = SubmitOutcome::Kind::Failed;
  o.error_text = "HTTPSMSC:  Connection failed, HTTP status code = 500.";
}

class SendCycleTest : public test::QueueTest {
 protected:
  // The inbound record and the statistics are process-wide, so they are reset here; otherwise
  // counts would carry over between tests.
  void SetUp() override {
    test::QueueTest::SetUp();
    g_inbound = InboundCalls();
    InitStatistics();
    state_.connection = kConnection;
    state_.section = FormatLinkName(kConnection);
  }


  // The same state is kept across calls, so the skip list and the scan persist from one pass to
  // the next within a test.
  PassResult Pass() { return RunQueuePass(state_, submitter_); }


  ConnectionThreadState state_;
  ScriptedSubmitter submitter_;
};

TEST_F(SendCycleTest, AcceptedMessageIsCountedLoggedAndDeleted) {
  std::string path = QueueMessage("A1.REQ", "");
  submitter_.answers.push_back([](SubmitOutcome& o) { o.smsc_message_id = "id-7"; });
  PassResult result = Pass();
  EXPECT_EQ(result.sent, 1u);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(GetStatistic(kStatSmsSent), 1u);
  std::string log = OutLog();
  EXPECT_NE(log.find(",A1.REQ,"), std::string::npos) << log;
  EXPECT_NE(log.find("OK -- HTTP - 127.0.0.1:9"), std::string::npos) << log;
  EXPECT_NE(log.find("SMSCMsgId=id-7"), std::string::npos) << log;
}

// With both modems configured, CheckSmscRoute finds the requested route belongs to another
// connection (Other), so the file is closed and added to the skip list.
TEST_F(SendCycleTest, FileForAnotherConnectionIsSkippedUntilItLeaves) {
  SetOrvik("ORVIK", "Modem1", kConnection);
  SetOrvik("ORVIK", "Modem2", "SMPP - 127.0.0.1:2775");
  std::string path = QueueMessage("B1.REQ", "SMSCRoute=SMPP - 127.0.0.1:2775\r\n");
  Pass();
  EXPECT_TRUE(submitter_.submitted.empty());
  ASSERT_EQ(state_.skip.slots.size(), 1u);

  // Later passes do not even open it: a changed route is not seen.
  WriteFile(path, "[SMS]\r\nPhoneNumber=4477\r\n");
  // SkipQFind matches the path before any claim, so the rewritten content is never read.
  Pass();
  EXPECT_TRUE(submitter_.submitted.empty());
  EXPECT_TRUE(Exists(path));

  // Once it has gone, the pass after the one that missed it forgets it.
  fs::remove(path);
  Pass();
  EXPECT_TRUE(state_.skip.slots.empty());
}

// RetryDelay 0 makes IsRetryDue pass on every pass; NextRetryCount raises the count by one per
// failure, giving 3 after three passes. The statistic counts the message once, while the log gets
// a line per failure.
TEST_F(SendCycleTest, TemporaryFailuresKeepOneRetrySection) {
  SetOrvik("ORVIK", "RetryDelay", "0");
  std::string path = QueueMessage("C1.REQ", "");
  for (int i = 0; i < 3; ++i) submitter_.answers.push_back(Temporary);
  for (int i = 0; i < 3; ++i) Pass();
  ASSERT_EQ(submitter_.submitted.size(), 3u);
  std::string content = ReadFile(path);
  EXPECT_EQ(Count(content, "[ErrorDetail]"), 1u) << content;
  EXPECT_NE(content.find("RetryCount=3\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("LastErrorInfo=HTTPSMSC:  Connection failed, HTTP status code = 500. -- "
                         "HTTP - 127.0.0.1:9"),
            std::string::npos)
      << content;
  EXPECT_EQ(GetStatistic(kStatSmsRetry), 1u);
  EXPECT_EQ(Count(OutLog(), "Retry Pending - HTTPSMSC"), 3u);
}

// With RetryMaxAttempts 2, the first two failures are temporary; on the third pass the loaded
// count of 2 is exhausted. The message then fails for good: an .ERR copy, one receipt with 0x45,
// and the file deleted.
TEST_F(SendCycleTest, RetryLimitFailsForGoodWithCopyAndReceipt) {
  SetOrvik("ORVIK", "RetryDelay", "0");
  SetOrvik("ORVIK", "RetryMaxAttempts", "2");
  std::string path = QueueMessage("D1.REQ", "ReceiptRequested=Yes\r\n");
  for (int i = 0; i < 3; ++i) {
    submitter_.answers.push_back([](SubmitOutcome& o) {
      Temporary(o);
      o.failure_code = 0x45;
    });
  }
  Pass();
  Pass();
  EXPECT_TRUE(Exists(path));
  Pass();
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(QueueRoot() + "D1.ERR"));
  EXPECT_EQ(g_inbound.receipt_codes, (std::vector<uint32_t>{0x45}));
  EXPECT_EQ(GetStatistic(kStatSmsFailed), 1u);
}

// With hold set, the exhaustion check is skipped and NextRetryCount caps the count at
// RetryMaxAttempts - 1 = 1. The file therefore survives four failures with RetryCount=1.
TEST_F(SendCycleTest, UnreachableConnectionNeverFailsForGood) {
  SetOrvik("ORVIK", "RetryDelay", "0");
  SetOrvik("ORVIK", "RetryMaxAttempts", "2");
  std::string path = QueueMessage("E1.REQ", "");
  for (int i = 0; i < 4; ++i) {
    submitter_.answers.push_back([](SubmitOutcome& o) {
      o.kind = SubmitOutcome::Kind::Failed;
      o.hold = true;
      o.error_text = "HTTPSMSC:  Unable to connect to server 127.0.0.1:9";
    });
  }
  for (int i = 0; i < 4; ++i) Pass();
  EXPECT_EQ(submitter_.submitted.size(), 4u);
  EXPECT_NE(ReadFile(path).find("RetryCount=1\r\n"), std::string::npos);

  // Worked cases: {20,20,true}: 21 is at or above 20, so it is capped to 19. {5,0,true}: with no
  // maximum the cap is 0. {20,20,false}: without hold nothing caps, so 21.
  struct Case {
    int32_t loaded, max;
    bool hold;
    int32_t next;
  } cases[] = {{0, 20, false, 1}, {19, 20, true, 19}, {20, 20, true, 19},
               {5, 0, true, 0},  {3, 20, true, 4},   {20, 20, false, 21}};
  for (const Case& c : cases) {
    EXPECT_EQ(NextRetryCount(c.loaded, c.max, c.hold), c.next) << c.loaded << "/" << c.max;
  }
}

// final settles on the first failure whatever the retry count, so the file becomes .ERR at once
// and the receipt carries the submitter's failure code.
TEST_F(SendCycleTest, FinalAnswerFailsAtOnce) {
  std::string path = QueueMessage("F1.REQ", "NonDelReceiptRequested=Yes\r\n");
  submitter_.answers.push_back([](SubmitOutcome& o) {
    o.kind = SubmitOutcome::Kind::Failed;
    o.final = true;
    o.failure_code = kHttpSmscFailureCode;
    o.error_text = "HTTPSMSC:  Failure Response from SMSC";
  });
  Pass();
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(QueueRoot() + "F1.ERR"));
  EXPECT_EQ(g_inbound.receipt_codes, (std::vector<uint32_t>{69}));
  EXPECT_NE(OutLog().find("HTTPSMSC:  Failure Response from SMSC -- HTTP - 127.0.0.1:9"),
            std::string::npos);
}

// A retry count above zero with LastRetryTime of now makes IsRetryDue false. HandleFile returns
// before routing or submitting, and does not add the file to the skip list.
TEST_F(SendCycleTest, RetryNotDueIsLeftUnsent) {
  std::string recent = GetTimeStampNow();
  std::string path =
      QueueMessage("G1.REQ", "[ErrorDetail]\r\nRetryCount=3\r\nLastRetryTime=" + recent + "\r\n");
  Pass();
  EXPECT_TRUE(submitter_.submitted.empty());
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(state_.skip.slots.empty());  // still ours, looked at again next pass
}

// The tables are rebuilt so the new route settings take effect. With RoutePrefOnly and only 44*
// routed, the 3312 recipient gets none_takes_it and fails with kNoRouteFailureCode instead of
// being skipped.
TEST_F(SendCycleTest, UnroutableMessageFailsWithNoRouteCode) {
  SetOrvik("ORVIK", "Modem1", kConnection);
  SetOrvik(FormatLinkName(kConnection), "RoutePrefOnly", "Yes");
  SetOrvik(FormatLinkName(kConnection), "Route1", "44*");
  FreeStartupTables();
  BuildStartupTables();
  std::string routed = QueueMessage("H1.REQ", "");
  std::string lost = QueueRoot() + "H2.REQ";
  WriteFile(lost, "[SMS]\r\nPhoneNumber=3312\r\nReceiptRequested=Yes\r\n");
  Pass();
  EXPECT_EQ(submitter_.submitted, (std::vector<std::string>{"H1.REQ"}));
  EXPECT_FALSE(Exists(lost));
  EXPECT_TRUE(Exists(QueueRoot() + "H2.ERR"));
  EXPECT_EQ(g_inbound.receipt_codes, (std::vector<uint32_t>{kNoRouteFailureCode}));
  EXPECT_NE(OutLog().find("Error:  No SMSC defined to route message -- "), std::string::npos);
}

// J1's recipient matches local_recipient, so it is delivered locally and deleted without reaching
// the submitter. The aged empty file goes without any log line, while the fresh one is reported
// Young by the claim and left.
TEST_F(SendCycleTest, LocalAccountAndLeftoverFiles) {
  g_inbound.local_recipient = "4477";
  std::string local = QueueMessage("J1.REQ", "");
  std::string old_empty = QueueRoot() + "J2.REQ";
  std::string young_empty = QueueRoot() + "J3.REQ";
  WriteFile(old_empty, "");
  Age(old_empty, 60);
  WriteFile(young_empty, "");
  Pass();
  EXPECT_TRUE(submitter_.submitted.empty());
  EXPECT_EQ(g_inbound.delivered, (std::vector<std::string>{"4477"}));
  EXPECT_FALSE(Exists(local));
  EXPECT_FALSE(Exists(old_empty));
  EXPECT_TRUE(Exists(young_empty));  // a writer may still be at work
  EXPECT_EQ(OutLog().find("J2.REQ"), std::string::npos);
}

// A named sub-queue is left once sent_here exceeds the threshold, the default of 10 when
// UserQueueThreshold is 0. That stops it after the 11th send and sets work_left, so the next pass
// sends the remaining 4.
TEST_F(SendCycleTest, BusySubQueueIsLeftAfterThreshold) {
  for (int i = 0; i < 15; ++i) QueueMessage("K" + std::to_string(100 + i) + ".REQ", "", "alice/");
  PassResult first = Pass();
  EXPECT_EQ(first.sent, 11u);  // more than UserQueueThreshold (10)
  EXPECT_TRUE(first.work_left);
  PassResult second = Pass();
  EXPECT_EQ(second.sent, 4u);
  EXPECT_FALSE(second.work_left);
}

// The listing order is not fixed, so the untouched file is picked by the first submitted name.
// Untouched only closes the claim; the link_lost answer ends the pass through Step::EndPass.
TEST_F(SendCycleTest, UntouchedAndLostLink) {
  std::string first = QueueMessage("L1.REQ", "");
  std::string second = QueueMessage("L2.REQ", "");
  std::string before = ReadFile(first);
  submitter_.answers.push_back([](SubmitOutcome& o) { o.kind = SubmitOutcome::Kind::Untouched; });
  submitter_.answers.push_back([](SubmitOutcome& o) {
    Temporary(o);
    o.link_lost = true;
  });
  PassResult result = Pass();
  EXPECT_TRUE(result.link_failed);
  EXPECT_EQ(submitter_.submitted.size(), 2u);  // the pass ended after the lost link
  std::string untouched = submitter_.submitted[0] == "L1.REQ" ? first : second;
  EXPECT_EQ(ReadFile(untouched), before);
}

// ---- Link life cycle ---------------------------------------------------------------------

TEST_F(SendCycleTest, InterfaceEventsOncePerOutage) {
  SetOrvik("ORVIK", "AlertEMailRecip", "ops@example.com");
  SetOrvik("ORVIK", "InitRetryDelay", "1");
  SetOrvik("ORVIK", "InitRetryDelayAfterAttempts", "100");  // no waiting in the test
  std::string status = ConnectionErrorFilePath(kConnection);
  // Counts the files in QUIBOUT whose text contains the word; returns 0 when the directory does
  // not exist yet.
  auto mails = [&](const std::string& word) {
    size_t n = 0;
    if (!Exists(root() + "QUIBOUT")) return n;
    for (const auto& entry : fs::directory_iterator(root() + "QUIBOUT")) {
      if (ReadFile(entry.path().string()).find(word) != std::string::npos) ++n;
    }
    return n;
  };
  // Four failures in one outage must leave one status file with the latest text and send exactly
  // one alert mail.
  for (int round = 0; round < 4; ++round) {
    ReportLinkFailure(state_, "HTTP Failure -- Unable to connect to HTTP server at 127.0.0.1:9");
    EXPECT_TRUE(WaitToReconnect(state_));
  }
  EXPECT_EQ(ReadFile(status), "HTTP Failure -- Unable to connect to HTTP server at 127.0.0.1:9");
  EXPECT_EQ(mails("Interface is not available"), 1u);
  EXPECT_NE(OutLog().find(",System,,HTTP - 127.0.0.1:9,HTTP Failure -- Unable"),
            std::string::npos);

  // Reporting the link up twice must remove the status file, send one recovery mail and reset the
  // failure count.
  ReportLinkUp(state_);
  ReportLinkUp(state_);
  EXPECT_FALSE(Exists(status));
  EXPECT_EQ(mails("successfully initiaized"), 1u);
  EXPECT_EQ(state_.failures, 0u);
}

// The cases show the kind follows the name's prefix regardless of case ("ucp"), with COM port
// names and IPModem counted as modems and the virtual SMSC name as SdkLink.
TEST(ConnectionThreadTest, BranchByName) {
  struct Case {
    const char* name;
    LinkKind kind;
  } cases[] = {
      {"SMPP - host:2775", LinkKind::Smpp}, {"ucp - host:1", LinkKind::Ucp},
      {"CIMD - host:1", LinkKind::Cimd},    {"HTTP - host", LinkKind::Http},
      {kVirtualSmscName, LinkKind::SdkLink}, {"SDKLink - x", LinkKind::SdkLink},
      {"IPModem - host:23", LinkKind::Modem}, {"COM3:", LinkKind::Modem},
  };
  for (const Case& c : cases) EXPECT_EQ(LinkKindOf(c.name), c.kind) << c.name;
}

TEST_F(SendCycleTest, EmptyConnectionEntryEndsTheThreadAtOnce) {
  ThreadProcessModem(5);  // Modem5 is not set: returns without doing anything
  EXPECT_EQ(OutLog(), "");
}

}  // namespace
}  // namespace gw
