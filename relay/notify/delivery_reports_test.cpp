// Delivery reports and replies: the once-only transition with its count,
// events and mail, the local and outbound mail forms, and the reply's
// checks.
#include "relay/notify/delivery_reports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "libs/pradlo/pradlo.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/settings.h"
#include "relay/notify/report_calls.h"

namespace relay {
namespace {

class DeliveryReportTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    std::ofstream(dir_ + "QUIB.INI") << "[QUIB]\r\nHostName=mmsc.test\r\nDomainName=mmsc.test\r\n";
    ResetSettingsCacheForTest();
    SetRelaySettings(RelaySettings());
    ReportCalls calls;
    calls.accounting = [this](const MmsAccountingEvent& e, std::string_view) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(e.event + "," + e.account + "," + e.address + "," + e.message_id + "," +
                        std::to_string(e.size));
    };
    calls.pre_authorise = [this](std::string_view event, std::string_view, std::string_view address,
                                 uint32_t, uint64_t, std::string_view, std::string_view, std::string* error) {
      if (refuse_) *error = "Denied";
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back("PreAuth " + std::string(event) + "," + std::string(address));
      return !refuse_;
    };
    calls.check_quota = [this](std::string_view, uint32_t, std::string*) { return !over_quota_; };
    SetReportCalls(calls);
    message_ = GetQuibDataDirectory() + "20260312/09/00C0FFEE.MMS";
    std::filesystem::create_directories(std::filesystem::path(message_).parent_path());
    std::ofstream(message_, std::ios::binary) << std::string(100, 'x');
    std::ofstream(SidecarOf()) << "[Message]\r\nSender=+447700900001\r\nSubject=Holi\x01" "day\r\n"
                                  "DeliveryNotification=Yes\r\n\r\n[Recipient Status]\r\n"
                                  "+447700900002=Pending\r\n";
  }
  void TearDown() override {
    ResetReportCalls();
    test::DataDirTest::TearDown();
  }
  std::string SidecarOf() { return message_.substr(0, message_.size() - 4) + ".INI"; }
  std::vector<std::string> Mails(const char* dir) {
    std::vector<std::string> texts;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + dir, ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      texts.push_back(s.str());
    }
    return texts;
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
  bool refuse_ = false;
  bool over_quota_ = false;
  std::string message_;
};

TEST_F(DeliveryReportTest, FirstRetrievalMarksCountsAndReportsOnce) {
  std::atomic<int> marked{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      std::string sender;
      if (MarkRetrievedAndReport(message_, "+447700900002", &sender, "") == RetrievalMark::kMarked) {
        ++marked;
        EXPECT_EQ(sender, "+447700900001");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(marked.load(), 1);
  EXPECT_EQ(pradlo::IniGetString(SidecarOf(), "Recipient Status", "+447700900002"), "Delivered");
  auto mails = Mails("QUIBIN");
  ASSERT_EQ(mails.size(), 1u);
  const std::string& mail = mails[0];
  for (const char* line :
       {"X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
        "X-QUIB-RCPT-TO: +447700900001\r\nTo: +447700900001@mmsc.test\r\n",
        "X-Mms-MM-Status-Code: retrieved\r\nX-Mms-Status: retrieved\r\nX-QUIB-Auth-User: localsystem\r\n",
        "\r\nSender: system-user@mmsc.test\r\nFrom: +447700900002\r\nSubject: Delivered: Holiday\r\n\r\n"
        "The MMS message that you sent to \"+447700900002\" with subject \"Holiday\" was delivered to "
        "the recipient's mobile phone on "}) {
    EXPECT_NE(mail.find(line), std::string::npos) << line << "\n" << mail;
  }
  // The message had no id of its sender's system: the report names the one
  // its sender's confirmation gave.
  EXPECT_NE(mail.find("X-Mms-Message-ID: \"20260312/09/00C0FFEE@mmsc.test\"\r\n"), std::string::npos)
      << mail;
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0], "MMSRetrieve,+447700900001,+447700900002,20260312/09/00C0FFEE,100");
  EXPECT_EQ(events_[1], "PreAuth MMSDeliveryReport,+447700900001");
  EXPECT_EQ(events_[2], "MMSDeliveryReport,+447700900002,+447700900001,,0");
}

TEST_F(DeliveryReportTest, NoRecordOnlyAccountsAndRefusalDropsTheReport) {
  EXPECT_EQ(MarkRetrievedAndReport(message_, "+447700900003", nullptr, ""), RetrievalMark::kNoRecord);
  EXPECT_EQ(events_, std::vector<std::string>{"MMSRetrieve,,+447700900003,20260312/09/00C0FFEE,100"});
  refuse_ = true;
  events_.clear();
  EXPECT_EQ(MarkRetrievedAndReport(message_, "+447700900002", nullptr, ""), RetrievalMark::kMarked);
  EXPECT_TRUE(Mails("QUIBIN").empty());
  EXPECT_EQ(events_.size(), 2u);  // the retrieval and the refused pre-authorisation
}

TEST_F(DeliveryReportTest, MailFormsByRecipientKind) {
  DeliveryReportMail mail;
  mail.report_recipient = "VASP1/TYPE=VASP:R1";
  mail.recipient = "+4477002";
  mail.message_id = "peer\r\nBcc: x";
  mail.subject = "S";
  mail.status = "Expired";
  mail.status_text = "Message Expired without Delivery";
  std::string text = DeliveryReportMailText(mail, false);
  EXPECT_NE(text.find("To: VASP1/TYPE=VASP:R1\r\n"), std::string::npos);
  EXPECT_NE(text.find("X-Mms-Message-ID: \"peerBcc: x\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("X-Mms-Status-Text: Message Expired without Delivery\r\n"), std::string::npos);
  EXPECT_NE(text.find("Subject: Not Delivered: S\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("was not delivered."));
  mail.report_recipient = "a@b.example";
  text = DeliveryReportMailText(mail, true);
  EXPECT_EQ(text.find("X-QUIB-RCPT-TO"), std::string::npos);
  EXPECT_NE(text.find("\r\nTo: a@b.example\r\n"), std::string::npos);
  mail.report_recipient = "";
  EXPECT_FALSE(WriteDeliveryReportMail(mail));
}

TEST_F(DeliveryReportTest, WebLinkRecordGivesItsParties) {
  std::string record = dir_ + "MMSSMS/AB12.INI";
  std::filesystem::create_directories(dir_ + "MMSSMS");
  std::ofstream(record) << "[Message]\r\nSender=a@b.example\r\nRecipient=+4477002\r\nStatus=Pending\r\n"
                           "Subject=Hi\r\nDeliveryNotification=Yes\r\n";
  DeliveredParties parties;
  EXPECT_EQ(MarkDeliveredAndReport(record, &parties, ""), RetrievalMark::kMarked);
  EXPECT_EQ(parties.recipient, "+4477002");
  EXPECT_EQ(parties.sender, "a@b.example");
  EXPECT_EQ(MarkDeliveredAndReport(record, &parties, ""), RetrievalMark::kAlreadyDelivered);
  // Without the SQL store the report is processed here.
  auto mails = Mails("QUIBIN");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("To: a@b.example\r\n"), std::string::npos);
}

TEST_F(DeliveryReportTest, ReplyOnlyFromARecipientWithinQuota) {
  EXPECT_FALSE(SendReplyToSender(message_, "+447700900003", "no"));
  over_quota_ = true;
  EXPECT_FALSE(SendReplyToSender(message_, "+447700900002", "no"));
  over_quota_ = false;
  EXPECT_TRUE(SendReplyToSender(message_, "+447700900002", "See you"));
  auto mails = Mails("QUIBIN");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0],
            "X-QUIB-RCPT-TO: +447700900001\r\nTo: +447700900001@mmsc.test\r\n"
            "From: +447700900002/TYPE=PLMN\r\nSubject: RE: Holiday\r\n\r\nSee you");
}

}  // namespace
}  // namespace relay
