// The SMPP send loops against a scripted engine: what a submit carries,
// how each command status is settled, the window, a link lost with submits
// outstanding, and long WAP datagrams sent in one piece.
#include "gateway/links/smpp/smpp_send_loops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/queue/queue_file_claim.h"
#include "common/queue/queue_file_writer.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/protocol_binding.h"
#include "gateway/core/statistics.h"
#include "gateway/links/inbound_hooks.h"
#include "gateway/links/smpp/smpp_link.h"
#include "gateway/links/smpp/smpp_test_engine.h"
#include "gateway/message/queue_test_env.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"

namespace gw {

// Inbound processing as the send cycle and the receive callback see it.
namespace {
std::vector<uint32_t> g_receipt_codes;
bool FindInboundSMSRoute(std::string_view, std::string_view, std::string_view, std::string&) {
  return false;
}
bool DeliverReceivedSMS(const SmsMessage&, std::string_view, std::string_view) {
  return false;
}
bool WriteRejectedReceipt(plat::File&, std::string_view, std::string_view, std::string_view,
                          std::string_view, std::string_view, uint32_t error_code,
                          std::string_view) {
  g_receipt_codes.push_back(error_code);
  return true;
}

const bool kInboundFakes = [] {
  SetInboundHooks({.find_local_route = FindInboundSMSRoute,
                   .deliver_to_local = DeliverReceivedSMS,
                   .write_rejected_receipt = WriteRejectedReceipt});
  return true;
}();

namespace fs = std::filesystem;
using test::Fake;

constexpr char kConnection[] = "SMPP - 127.0.0.1:2775";

class SmppLoopTest : public test::QueueTest {
 protected:
  void SetUp() override {
    test::QueueTest::SetUp();
    InitStatistics();
    g_receipt_codes.clear();
    Fake().Reset();
    SetLurvinApiForTest(test::FakeLurvinApi(true));
    ChangeSettings([](GlobalSettings& s) { s.SmppSubmitAsyncHelperThread = false; });
    SetOrvik("ORVIK", "RetryDelay", "0");
    SetOrvik("ORVIK", "SMPPThrottleErrorDelay", "0");
    link_.connection = kConnection;
    link_.socket = 1000;  // never touched: the engine is scripted
  }
  void TearDown() override {
    SetLurvinApiForTest(nullptr);
    test::QueueTest::TearDown();
  }

  void Set(const std::string& key, const std::string& value) {
    SetOrvik(FormatLinkName(kConnection), key, value);
  }


  // Runs the loop for the given number of passes over the queue.
  void Run(int passes = 1) {
    ConnectionThreadState state;
    state.connection = kConnection;
    state.section = FormatLinkName(kConnection);
    state.retry_max_attempts = GetRetryMaxAttemptsFor();
    int directories = 0;
    state.settings_changed = [&directories, passes] { return ++directories >= passes; };
    SmppLinkSettings settings;
    LoadSmppSettings(kConnection, settings);
    link_.lost = 0;
    link_.last_activity_tick = plat::TickCount();
    RunSmppSendLoop(state, settings, link_);
  }
  static int32_t GetRetryMaxAttemptsFor() { return 20; }


  SmppLink link_;
};

TEST_F(SmppLoopTest, SubmitCarriesPreparedMessageAndStoresTheSmscId) {
  Set("SenderAddress", "GW,Other");
  Set("SenderAddressOverride", "No");
  Set("Validity", "2d");
  std::string plain = QueueMessage("A1.REQ", "Sender=+111\r\nSubmitUser=bob\r\nServiceType=CMT\r\n");
  Run();
  ASSERT_EQ(Fake().submits.size(), 1u);
  const test::FakeSubmit& s = Fake().submits[0];
  EXPECT_EQ(s.sender, "GW");  // not in the list, and no override
  EXPECT_EQ(s.recipient, "4477");
  EXPECT_EQ(s.extra, "LocalUser=bob; ServiceType=CMT; Validity=2d");
  EXPECT_EQ(s.file, "A1");
  EXPECT_EQ(s.binary, 0);
  EXPECT_FALSE(Exists(plain));
  pradlo::MessageIdTexts texts;
  ASSERT_TRUE(pradlo::SMSCMessageIdGet(kConnection, "MSG1", texts));
  EXPECT_EQ(texts.text1, "A1");
  EXPECT_EQ(texts.text2, "bob");
  EXPECT_EQ(texts.text3, "+111");
  EXPECT_EQ(texts.text4, "4477");
  EXPECT_NE(OutLog().find("OK -- SMPP - 127.0.0.1:2775"), std::string::npos) << OutLog();

  // A listed sender is kept; a header makes the submit binary.
  Fake().Reset();
  QueueMessage("A2.REQ", "Sender=Other\r\nudh=050003A70201\r\nDCS=F5\r\nBinary=1\r\nData=C0FFEE\r\n");
  Run();
  ASSERT_EQ(Fake().submits.size(), 1u);
  EXPECT_EQ(Fake().submits[0].sender, "Other");
  EXPECT_EQ(Fake().submits[0].udh, "050003A70201");
  EXPECT_EQ(Fake().submits[0].binary, 1);
  EXPECT_EQ(Fake().submits[0].dcs, 0xF5u);
}

TEST_F(SmppLoopTest, CommandStatusDecidesRetryOrFinalFailure) {
  struct Case {
    unsigned status;
    int retry_count;     // before this attempt
    const char* reject;  // SMPPRejectErrorCodes
    bool stays_queued;
  };
  const Case cases[] = {
      {0x58, 0, "", true},                 // throttled: retried
      {0x14, 25, "", true},                // queue full: retried past RetryMaxAttempts
      {0x0B, 0, "", false},                // invalid destination: final at once
      {0x45, 0, "", true},                 // other error: retried while attempts remain
      {0x45, 19, "", true},                // the 20th attempt may still fail for now
      {0x45, 20, "", false},               // ... the 21st is past RetryMaxAttempts
      {0x45, 0, "0x45", false},            // listed in the reject codes
      {LURVIN_ERR_LINK, 0, "All", true},   // the link's own failure is never rejected
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << c.status << " count "
                                    << std::dec << c.retry_count);
    SetOrvik("ORVIK", "SMPPRejectErrorCodes", c.reject);
    Fake().Reset();
    Fake().results.push_back(c.status);
    std::string name = "S" + std::to_string(++n) + ".REQ";
    std::string retry = c.retry_count == 0 ? ""
                                           : "[ErrorDetail]\r\nRetryCount=" +
                                                 std::to_string(c.retry_count) +
                                                 "\r\nLastRetryTime=20000101000000\r\n";
    std::string path = QueueMessage(name, "ReceiptRequested=Yes\r\n" + retry);
    g_receipt_codes.clear();
    Run();
    ASSERT_EQ(Fake().submits.size(), 1u);
    EXPECT_EQ(Exists(path), c.stays_queued);
    if (c.stays_queued) {
      EXPECT_NE(ReadFile(path).find("RetryCount=" + std::to_string(c.retry_count + 1) + "\r\n"),
                std::string::npos)
          << ReadFile(path);
      EXPECT_TRUE(g_receipt_codes.empty());
    } else {
      EXPECT_TRUE(Exists(QueueRoot() + "S" + std::to_string(n) + ".ERR"));
      EXPECT_EQ(g_receipt_codes, std::vector<uint32_t>{c.status});
    }
    fs::remove(path);
  }
}

TEST_F(SmppLoopTest, FailedSubmitOnDeadLinkEndsThePassWithTheMessageQueued) {
  Fake().link_up = false;
  std::string a = QueueMessage("L1.REQ", "");
  std::string b = QueueMessage("L2.REQ", "");
  Run(5);
  // The first submit failed, the enquire link confirmed the loss, and the
  // loop ended without touching the second file.
  EXPECT_EQ(Fake().submits.size(), 1u);
  EXPECT_GE(Fake().enquires, 1);
  EXPECT_NE(link_.lost, 0);
  EXPECT_TRUE(Exists(a));
  EXPECT_TRUE(Exists(b));
}

TEST_F(SmppLoopTest, WindowMatchesAnswersInAnyOrder) {
  Set("WindowSize", "10");
  Fake().answer_on_yield = false;
  Fake().on_yield = [] {
    test::FakeEngine& f = Fake();
    if (f.pending.size() == 3) {  // answer 3, 1, 2
      f.Answer(2);
      f.Answer(0);
      f.Answer(0);
    }
  };
  std::vector<std::string> paths = {QueueMessage("W1.REQ", ""), QueueMessage("W2.REQ", ""),
                                    QueueMessage("W3.REQ", "")};
  Run();
  ASSERT_EQ(Fake().submits.size(), 3u);
  EXPECT_EQ(Fake().submits[2].outstanding, 2u);  // all three were out at once
  for (const std::string& p : paths) EXPECT_FALSE(Exists(p)) << p;
  EXPECT_EQ(Count(OutLog(), "OK -- SMPP"), 3u);
  // Each stored id names the file whose submit it answered.
  pradlo::MessageIdTexts texts;
  ASSERT_TRUE(pradlo::SMSCMessageIdGet(kConnection, "MSG1", texts));
  EXPECT_EQ(texts.text1, Fake().submits[2].file);
}

TEST_F(SmppLoopTest, WindowOfOneWaitsForEachAnswer) {
  Set("WindowSize", "1");
  for (int i = 1; i <= 3; ++i) QueueMessage("V" + std::to_string(i) + ".REQ", "");
  Run();
  ASSERT_EQ(Fake().submits.size(), 3u);
  for (const test::FakeSubmit& s : Fake().submits) EXPECT_EQ(s.outstanding, 0u) << s.file;
  EXPECT_EQ(Count(OutLog(), "OK -- SMPP"), 3u);
}

TEST_F(SmppLoopTest, LinkLostWithSubmitsOutstandingSettlesEveryOne) {
  Set("WindowSize", "10");
  Fake().answer_on_yield = false;
  Fake().on_yield = [] {
    if (Fake().submits.size() == 3) Fake().link_up = false;
  };
  std::vector<std::string> paths = {QueueMessage("X1.REQ", ""), QueueMessage("X2.REQ", ""),
                                    QueueMessage("X3.REQ", "")};
  Run(100);
  EXPECT_NE(link_.lost, 0);
  for (const std::string& p : paths) {
    ASSERT_TRUE(Exists(p)) << p;
    std::string content = ReadFile(p);
    EXPECT_NE(content.find("RetryCount=1\r\n"), std::string::npos) << content;
    // No claim is left open: the file can be claimed again.
    plat::File file;
    EXPECT_EQ(common::ClaimQueueFile(p, file), common::ClaimResult::Claimed) << p;
  }
}

TEST_F(SmppLoopTest, HelperThreadSettlesWindowedSubmits) {
  ChangeSettings([](GlobalSettings& s) { s.SmppSubmitAsyncHelperThread = true; });
  Set("WindowSize", "5");
  std::vector<std::string> paths = {QueueMessage("H1.REQ", ""), QueueMessage("H2.REQ", "")};
  Run();
  for (const std::string& p : paths) EXPECT_FALSE(Exists(p)) << p;
  EXPECT_EQ(Count(OutLog(), "OK -- SMPP"), 2u);
}

TEST_F(SmppLoopTest, LongWapDatagramGoesAsOneSubmit) {
  Set("WDPAdaptation", "Yes");
  Set("WindowSize", "10");  // the synchronous loop runs all the same
  const std::string keys = "DCS=F5\r\nBinary=1\r\n";
  // Writers spell the reference in lower case; one sibling in upper case.
  std::vector<std::string> paths = {
      QueueMessage("SAR-P1-1f-3-1.req", keys + "udh=0B05040B8423F00003A70301\r\nData=AA\r\n"),
      QueueMessage("SAR-P1-1F-3-2.req", keys + "udh=0B05040B8423F00003A70302\r\nData=BB\r\n"),
      QueueMessage("SAR-P1-1f-3-3.req", keys + "udh=0B05040B8423F00003A70303\r\nData=CC\r\n")};
  Run();
  ASSERT_EQ(Fake().submits.size(), 1u);
  EXPECT_EQ(Fake().submits[0].udh, "0605040B8423F0");
  EXPECT_EQ(Fake().submits[0].data, "AABBCC");
  EXPECT_EQ(Fake().submits[0].binary, 1);
  for (const std::string& p : paths) EXPECT_FALSE(Exists(p)) << p;
  EXPECT_EQ(Count(OutLog(), "OK -- SMPP"), 3u);
}

TEST_F(SmppLoopTest, LongWapDatagramWithMissingSegmentWaits) {
  Set("WDPAdaptation", "Yes");
  const std::string keys = "DCS=F5\r\nBinary=1\r\n";
  std::string one = QueueMessage("SAR-P2-a0-3-1.req", keys + "udh=050003A00301\r\nData=AA\r\n");
  std::string two = QueueMessage("SAR-P2-a0-3-2.req", keys + "udh=050003A00302\r\nData=BB\r\n");
  Run();
  EXPECT_TRUE(Fake().submits.empty());
  EXPECT_TRUE(Exists(one));
  EXPECT_TRUE(Exists(two));
  EXPECT_EQ(ReadFile(one).find("ErrorDetail"), std::string::npos);
}

// A message queued while the link waits after an empty pass ends the wait,
// and the next pass sends it.
TEST_F(SmppLoopTest, FileQueuedDuringTheIdleWaitEndsIt) {
  bool queued = false;
  Fake().on_wait = [&] {
    if (queued) return;
    queued = true;
    EXPECT_EQ(common::PublishQueueFile(QueueRoot(), "LATE.req",
                                       "[SMS]\r\nPhoneNumber=4477\r\nData=late\r\n"),
              plat::FileError::Ok);
  };
  Run(2);
  EXPECT_TRUE(queued);
  EXPECT_EQ(Fake().woken_yields, 1);
  ASSERT_EQ(Fake().submits.size(), 1u);
  EXPECT_EQ(Fake().submits[0].data, "late");
}

TEST(SmppPassYield, WaitFollowsActivityKeepAliveAndSkippedFiles) {
  struct Case {
    bool submitted;
    uint32_t since_submit_ms;
    size_t skipped;
    uint32_t keep_alive_ms;
    uint32_t since_activity_ms;
    uint32_t seconds;
  };
  const Case cases[] = {
      {true, 0, 0, 0, 0, 0},                  // submitted in this pass
      {false, 1000, 0, 0, 0, 1},              // quiet pass right after activity
      {false, 61000, 0, 0, 0, 2},             // a minute of silence
      {false, 61000, 45000, 0, 0, 4},         // many skipped files
      {false, 61000, 150000, 0, 0, 10},       // ... at most 10 s
      {false, 61000, 45000, 58000, 57500, 0}, // keep-alive due within a second
      {false, 1000, 0, 58000, 70000, 0},      // keep-alive overdue
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmppPassYieldSeconds(c.submitted, c.since_submit_ms, c.skipped, c.keep_alive_ms,
                                   c.since_activity_ms),
              c.seconds)
        << c.since_submit_ms << " " << c.skipped << " " << c.since_activity_ms;
  }
}

TEST(SmppSegmentName, ParsesFromTheEnd) {
  WdpSegmentName s;
  ASSERT_TRUE(ParseWdpSegmentName("SAR-P-1-x-1f-3-2.req", s));
  EXPECT_EQ(s.base, "SAR-P-1-x");
  EXPECT_EQ(s.reference, 0x1Fu);
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.number, 2u);
  for (const char* bad : {"SAR-x-3-2.req", "SAR-a-zz-3-1.req", "SAR-a-1-3-4.req",
                          "SAR-a-1-0-0.req", "SAR-a-1-300-1.req", "REQ-a-1-3-1.req"}) {
    EXPECT_FALSE(ParseWdpSegmentName(bad, s)) << bad;
  }
}

}  // namespace
}  // namespace gw
