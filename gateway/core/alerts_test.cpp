/*
 * Tests the alert side of the gateway: alert mail files published into QUIBOUT, once-a-day markers
 * under concurrency and across days, the queue-size alert's hourly repeat and resolution, and
 * which files the outbound queue count takes. Each test runs in a ServicesTest environment whose
 * Path maps names into its own data tree. SetUp turns the event log off, so only mail files are
 * observed.
 */
#include "gateway/core/alerts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "gateway/core/services_test_env.h"

namespace gw {
namespace {

using test::ServicesTest;

class AlertsTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    SetOrvik("ORVIK", "DisableEventLog", "Yes");  // keep the test runs out of syslog
  }
  // Each published alert is one file in the relay's mail queue directory.
  std::vector<std::string> Mails() { return List(Path("QUIBOUT")); }
};

TEST_F(AlertsTest, AlertMailIsPublishedForTheRelayWhenARecipientIsSet) {
  // Without AlertEMailRecip nothing is published, even for an error.
  EXPECT_FALSE(SendAlertEMail(common::kAlertError, "nobody to tell"));
  EXPECT_TRUE(Mails().empty());

  SetOrvik("ORVIK", "AlertEMailRecip", "ops@example.com");
  SetOrvik("ORVIK", "AlertEMailSendWarning", "No");
  SetQuib("QUIB", "DomainName", "mms.example.com");
  // The warning switch set to No suppresses warnings only, so the error below is still published.
  EXPECT_FALSE(SendAlertEMail(common::kAlertWarning, "not wanted"));
  ASSERT_TRUE(SendAlertEMail(common::kAlertError, "Disk full"));
  std::vector<std::string> mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  std::string mail = ReadFile(Path("QUIBOUT/" + mails[0]));
  // A check that the mail begins with these headers; the Date value varies, so only the text
  // before it is compared.
  EXPECT_EQ(mail.rfind("To: ops@example.com\r\nX-QUIB-RCPT-TO: ops@example.com\r\nDate: ", 0),
            0u) << mail;
  // The From domain comes from the QUIB DomainName set above.
  EXPECT_NE(mail.find("\r\nFrom: zintsms@mms.example.com\r\n"
                      "Subject:  ZintSMS Alert - ERROR\r\n\r\nDisk full\r\n"),
            std::string::npos) << mail;
}

TEST_F(AlertsTest, OncePerDayMarkerLetsOneReportThroughADay) {
  SetOrvik("ORVIK", "AlertEMailRecip", "ops@example.com");
  std::atomic<int> reported{0};
  std::vector<std::thread> threads;
  // Eight threads race on one marker. The lock and exclusive create let exactly one report, which
  // publishes exactly one mail.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (LogEventOncePerDay("SOCKET.ERR", common::kAlertError, "port taken")) ++reported;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(reported.load(), 1);
  EXPECT_TRUE(Exists(Path("SOCKET.ERR")));
  EXPECT_EQ(Mails().size(), 1u);

  // Two days back makes the marker's local date earlier than today whatever the hour.
  Age(Path("SOCKET.ERR"), 2 * 86400);  // yesterday's marker
  EXPECT_TRUE(LogEventOncePerDay("SOCKET.ERR", common::kAlertError, "port taken"));
  EXPECT_FALSE(LogEventOncePerDay("SOCKET.ERR", common::kAlertError, "port taken"));
  EXPECT_EQ(Mails().size(), 2u);
  // A marker name with a path is refused before any file is touched.
  EXPECT_FALSE(LogEventOncePerDay("../SOCKET.ERR", common::kAlertError, "x"));
}

TEST_F(AlertsTest, QueueSizeAlertRepeatsHourlyAndResolvesOnce) {
  SetOrvik("ORVIK", "AlertEMailRecip", "ops@example.com");
  const int64_t t = 1700000000;
  EXPECT_EQ(CheckQueueSizeAlert(50, 0, t), 0);  // no threshold
  EXPECT_EQ(CheckQueueSizeAlert(11, 10, t), 1);
  EXPECT_EQ(CheckQueueSizeAlert(11, 10, t + 3600), 0);
  EXPECT_EQ(CheckQueueSizeAlert(12, 10, t + 3601), 1);
  // A count of 10 does not exceed 10, so the active alert resolves.
  EXPECT_EQ(CheckQueueSizeAlert(10, 10, t + 3700), -1);
  EXPECT_EQ(CheckQueueSizeAlert(3, 10, t + 3800), 0);
  std::string all;
  for (const std::string& name : Mails()) all += ReadFile(Path("QUIBOUT/" + name));
  EXPECT_EQ(Mails().size(), 3u);
  EXPECT_NE(all.find("Message Queue Size Alert:  11 messages are in the outbound SMS queue"),
            std::string::npos);
  EXPECT_NE(all.find("Message Queue Size Alert:  12 messages"), std::string::npos);
  EXPECT_NE(all.find("Resolved:  Message Queue Size no longer exceeds threshold "
                     "(10 messages in outbound SMS queue)"),
            std::string::npos);
}

TEST_F(AlertsTest, QueueCountTakesRequestsOfTheRootAndItsSubdirectories) {
  // b.req counts because the match ignores case, and d.REQ counts from an immediate subdirectory.
  // c.IN does not match, and e.REQ two levels down is not reached.
  for (const char* name : {"Q/a.REQ", "Q/b.req", "Q/c.IN", "Q/sub/d.REQ", "Q/sub/deep/e.REQ"}) {
    WriteFile(Path(name), "x");
  }
  // A directory whose name matches *.REQ is not counted.
  std::filesystem::create_directories(Path("Q/dir.REQ"));
  EXPECT_EQ(CountOutboundQueue(), 3u);
}

}  // namespace
}  // namespace gw
