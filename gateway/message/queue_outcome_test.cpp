// Settling accepted, temporarily failed and finally failed messages.
#include "gateway/message/queue_outcome.h"

#include <gtest/gtest.h>

#include <string>

#include "common/queue/queue_file_claim.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/statistics.h"
#include "gateway/message/queue_test_env.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace gw {
namespace {

using test::QueueTest;

// The connection name as it appears in the expected status texts.
constexpr const char* kConnection = "SMPP - smsc:2775";

class QueueOutcomeTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    // Statistics are set up again for each test; the counter checks below depend on this.
    InitStatistics();
  }
  void TearDown() override {
    CloseStatistics();
    QueueTest::TearDown();
  }

  // Publishes content and claims and loads it, as the send cycle does.
  void Claim(const std::string& relative, const std::string& content, ClaimedMessage& message) {
    std::string path = QueueRoot() + relative;
    // The file is written only when absent. A repeated Claim of the same name therefore reloads
    // the file as the previous settle left it, which the three-failure test relies on.
    if (!Exists(path)) WriteFile(path, content);
    ASSERT_EQ(common::ClaimQueueFile(path, message.file), common::ClaimResult::Claimed);
    message.path = path;
    message.name = path.substr(path.find_last_of('/') + 1);
    // Marks files under MMSQ__ directories as relay queue files, as the send cycle does, so
    // SMSQSIZE is left alone.
    message.relay_queue = relative.starts_with("MMSQ__");
    ASSERT_TRUE(LoadSMSMessage(message.file, message.record));
  }

  std::string OutLog() {
    plat::LocalTime t = plat::GetLocalTime();
    char name[32];
    // The SMSOUT log name comes from today's local date; the log is closed before the file is
    // read.
    std::snprintf(name, sizeof name, "SMSOUT-%04d%02d%02d.LOG", t.year, t.month, t.day);
    CloseSmsOutLog();
    return ReadFile(pradlo::GetLogDirectory() + name);
  }

  static size_t Count(const std::string& text, const std::string& word) {
    size_t n = 0;
    // Counts overlapping matches too, since each search restarts one byte past the last match.
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }
};

// The message ends with CR LF and asks for a receipt (bit 0x02), so a final failure of it calls
// the receipt hook.
const char kMessage[] =
    "[SMS]\r\nPhoneNumber=447700900123\r\nSender=ABC\r\nData=Hello\r\n"
    "ReceiptRequested=Yes\r\n";

TEST_F(QueueOutcomeTest, ThreeTemporaryFailuresLeaveOneErrorDetail) {
  // Each attempt claims the same file again, sees a RetryCount equal to the attempts so far and
  // passes that plus one. Its error text carries CR LF and a fake RetryCount key.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ClaimedMessage m;
    Claim("A.REQ", kMessage, m);
    ASSERT_EQ(m.record.RetryCount, attempt);
    EXPECT_TRUE(SettleTemporaryFailure(m, kConnection, "Error 0x45\r\nRetryCount=0",
                                       m.record.RetryCount + 1));
    // The settle closes the file, which releases the claim for the next attempt.
    EXPECT_FALSE(m.file.IsOpen());
  }
  std::string content = ReadFile(QueueRoot() + "A.REQ");
  EXPECT_EQ(Count(content, "[ErrorDetail]"), 1u);
  // Only one line starts with RetryCount=, because the injected key was joined into the
  // LastErrorInfo line.
  EXPECT_EQ(Count(content, "\nRetryCount="), 1u);  // the error text added no line
  EXPECT_NE(content.find("RetryCount=3\r\n"), std::string::npos);
  EXPECT_NE(content.find("LastErrorInfo=Error 0x45RetryCount=0 -- SMPP - smsc:2775\r\n"),
            std::string::npos);
  EXPECT_EQ(content.find(kMessage), 0u);  // the message itself untouched
  // SMSRETRY was counted once, since only the first attempt loaded RetryCount 0.
  EXPECT_EQ(GetStatistic(kStatSmsRetry), 1u);

  SmsMessage r;
  ParseSMSMessage(content, r);
  EXPECT_EQ(r.RetryCount, 3);
  EXPECT_FALSE(r.LastRetryTime.IsZero());
  EXPECT_FALSE(r.FirstAttemptTime.IsZero());
  EXPECT_EQ(r.PhoneNumber, "447700900123");
  EXPECT_EQ(Count(OutLog(), "Retry Pending - Error 0x45"), 3u);
}

// A section ahead of the message is not the tail case, so the whole file is rewritten. The message
// moves to the front and Data=x gains its CR LF. The old FirstAttemptTime is kept, and the empty
// error text reads ERROR.
TEST_F(QueueOutcomeTest, AnErrorDetailBeforeTheMessageIsReplacedNotTheMessage) {
  const std::string content =
      "[ErrorDetail]\r\nRetryCount=2\r\nLastRetryTime=20000101000000\r\n"
      "FirstAttemptTime=20240101000000\r\n[SMS]\r\nPhoneNumber=1\r\nData=x";
  ClaimedMessage m;
  Claim("B.REQ", content, m);
  ASSERT_EQ(m.record.RetryCount, 2);
  ASSERT_TRUE(SettleTemporaryFailure(m, kConnection, "", 3));
  std::string after = ReadFile(QueueRoot() + "B.REQ");
  EXPECT_EQ(after.find("[SMS]\r\nPhoneNumber=1\r\nData=x\r\n[ErrorDetail]\r\nRetryCount=3\r\n"),
            0u);
  EXPECT_NE(after.find("FirstAttemptTime=20240101000000\r\n"), std::string::npos);
  EXPECT_NE(after.find("LastErrorInfo=ERROR -- SMPP - smsc:2775\r\n"), std::string::npos);
  EXPECT_EQ(Count(after, "[ErrorDetail]"), 1u);
}

TEST_F(QueueOutcomeTest, AFinalFailureLeavesACopyAReceiptAndNoQueueFile) {
  // SMSQSIZE starts at 2, so the drop to 1 shows and the relay case can show it staying there.
  AddStatistic(kStatSmsQSize, 2);
  uint32_t receipt_code = 0;
  std::string accounted;
  OutcomeHooks hooks;
  hooks.failure_receipt = [&](ClaimedMessage& m, std::string_view, uint32_t code) {
    // The hook checks that the claim is still held when it runs.
    EXPECT_TRUE(m.file.IsOpen());
    receipt_code = code;
  };
  hooks.accounting = [&](const ClaimedMessage&, std::string_view status, std::string_view) {
    accounted = std::string(status);
  };
  ClaimedMessage m;
  Claim("C.REQ", kMessage, m);
  SettleFinalFailure(m, kConnection, std::string(kNoRouteError), kNoRouteFailureCode, hooks);
  EXPECT_FALSE(Exists(QueueRoot() + "C.REQ"));
  // The .ERR copy holds the message content unchanged.
  EXPECT_EQ(ReadFile(QueueRoot() + "C.ERR"), kMessage);
  EXPECT_EQ(receipt_code, kNoRouteFailureCode);
  EXPECT_EQ(accounted, "Error:  No SMSC defined to route message -- SMPP - smsc:2775");
  EXPECT_EQ(GetStatistic(kStatSmsFailed), 1u);
  EXPECT_EQ(GetStatistic(kStatSmsQSize), 1u);

  // No receipt asked for, in a relay queue: no receipt, the gauge stays.
  receipt_code = 0;
  ClaimedMessage relay;
  Claim("MMSQ__r/D.REQ", "[SMS]\r\nPhoneNumber=1\r\n", relay);
  SettleFinalFailure(relay, kConnection, "", 0x45, hooks);
  // The message asked for no receipt, so the hook was not called whatever failure code was passed.
  EXPECT_EQ(receipt_code, 0u);
  EXPECT_EQ(GetStatistic(kStatSmsQSize), 1u);
  EXPECT_NE(OutLog().find("ERROR -- SMPP - smsc:2775"), std::string::npos);
}

TEST_F(QueueOutcomeTest, AnAcceptedMessageIsCountedLoggedAndDeleted) {
  AddStatistic(kStatSmsQSize, 1);
  // With AccountingExtended off, the accounting hook must not be called even though it is set.
  ChangeSettings([](GlobalSettings& s) { s.AccountingExtended = false; });
  bool accounted = false;
  OutcomeHooks hooks;
  hooks.accounting = [&](const ClaimedMessage&, std::string_view, std::string_view) {
    accounted = true;
  };
  ClaimedMessage m;
  Claim("E.REQ", kMessage, m);
  SettleAccepted(m, kConnection, "msg-77", "ABC", hooks);
  EXPECT_FALSE(Exists(QueueRoot() + "E.REQ"));
  EXPECT_FALSE(accounted);
  EXPECT_EQ(GetStatistic(kStatSmsSent), 1u);
  EXPECT_EQ(GetStatistic(kStatSmsQSize), 0u);
  std::string log = OutLog();
  EXPECT_NE(log.find("OK -- SMPP - smsc:2775"), std::string::npos);
  // The SMSC message id appears in the SMSOUT line as SMSCMsgId=.
  EXPECT_NE(log.find("SMSCMsgId=msg-77"), std::string::npos);
}

TEST(ErrorDetailText, RemovesEverySectionAndAppendsOne) {
  const std::string section = "[ErrorDetail]\r\nRetryCount=1\r\n";
  // Content without a final line end gains CR LF before the new section.
  EXPECT_EQ(ReplaceErrorDetail("[SMS]\r\nA=1", section), "[SMS]\r\nA=1\r\n" + section);
  // Sections are matched in any case, and both are removed wherever they stand. The unrelated
  // [Other] section is kept.
  EXPECT_EQ(ReplaceErrorDetail("[ErrorDetail]\r\nRetryCount=5\r\n[SMS]\r\nA=1\r\n"
                               "[errordetail]\r\nRetryCount=6\r\n[Other]\r\nB=2\r\n",
                               section),
            "[SMS]\r\nA=1\r\n[Other]\r\nB=2\r\n" + section);
  // The CR LF in the error text is dropped, so "bad\r\nline" becomes "badline".
  std::string text = FormatErrorDetail(4, "20240101000000", "20231231000000", "bad\r\nline",
                                       "HTTP - h:1");
  EXPECT_EQ(text,
            "[ErrorDetail]\r\nRetryCount=4\r\nLastRetryTime=20240101000000\r\n"
            "FirstAttemptTime=20231231000000\r\nLastErrorInfo=badline -- HTTP - h:1\r\n");
}

}  // namespace
}  // namespace gw
