// MM4 delivery-report mail files, read back by Python's email package.
#include "relay/notify/delivery_reports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "common/python_oracle_test.h"
#include "platform/file.h"
#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"

namespace relay {
namespace {

using common::test::RunPython;
using common::test::SplitLines;

class DeliveryReportMailTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    std::ofstream(dir_ + "QUIB.INI", std::ios::binary)
        << "[QUIB]\r\nHostName=relay.example\r\nDomainName=mms.example\r\n";
    ResetSettingsCacheForTest();
  }
  // The headers Python's email package reads, "name=value" a line, then the body.
  std::string Read(const std::string& path) {
    // The email package prints each parsed header as "name=value" on its own line. A header
    // smuggled in through a CR LF would therefore appear as a separate line, and the checks below
    // would see it.
    return RunPython(
        "import email,sys\n"
        "m=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
        "for k,v in m.items(): print(k+'='+v)\n"
        "print('BODY='+m.get_payload())\n",
        {path});
  }
};

TEST_F(DeliveryReportMailTest, LocalReportsGoToTheInboundQueue) {
  struct Case {
    DeliveryReportMail report;
    std::vector<std::string> expected;  // lines that must be there
    std::vector<std::string> absent;    // header names that must not
  } cases[] = {
      {{"+447700900999/TYPE=PLMN", "+447700900001/TYPE=PLMN", "id-1", "Hi", "", "", "Rejected",
        "\"busy\"\r\nX-QUIB-RCPT-TO: evil@x"},
       {"X-Mms-Message-Type=MM4_delivery_report.REQ", "X-QUIB-RCPT-TO=+447700900999/TYPE=PLMN",
        "To=+447700900999/TYPE=PLMN@mms.example", "X-Mms-Message-ID=\"id-1\"",
        "X-Mms-Status=Rejected", "X-Mms-MM-Status-Code=Rejected",
        "X-Mms-Status-Text=\"busy\"X-QUIB-RCPT-TO: evil@x", "X-QUIB-Auth-User=localsystem",
        "Sender=system-user@mms.example", "From=+447700900001/TYPE=PLMN",
        "Subject=Not Delivered: Hi",
        "BODY=The MMS message that you sent to \"+447700900001/TYPE=PLMN\" with subject \"Hi\" "
        "was not delivered."},
       {}},
      {{"+1555/TYPE=VASP:R2", "+1666", "", "Expired", "app.reply", "app.own", "Expired",
        "Message Expired without Delivery"},
       {"To=+1555/TYPE=VASP:R2", "Subject=Not Delivered: Expired",
        "X-Mms-Status-Text=Message Expired without Delivery", "X-Mms-Applic-ID=app.reply",
        "X-Mms-Reply-Applic-ID=app.own"},
       {"X-Mms-Message-ID"}},
      {{"+1555", "+1666", "m", "Hello", "", "", "Retrieved", ""},
       {"Subject=Delivered: Hello"},
       {"X-Mms-Status-Text"}},
      // A plain e-mail sender: the inbound router relays it on as a mail.
      {{"ann@ext.example", "+1666", "m", "Hello", "", "", "Retrieved", ""},
       {"X-QUIB-RCPT-TO=REMOTEEMAIL:ann@ext.example", "To=ann@ext.example"},
       {}},
  };
  for (const Case& c : cases) {
    std::string path;
    ASSERT_TRUE(WriteDeliveryReportMail(c.report, &path));
    // The path is the data directory, then "QUIBIN/" (7 characters), then the 12-character file
    // name.
    EXPECT_EQ(path.substr(0, dir_.size() + 7), dir_ + "QUIBIN/");
    EXPECT_EQ(path.size(), dir_.size() + 7 + 12);  // 8 hex digits and ".RFC"
    std::vector<std::string> lines = SplitLines(Read(path));
    for (const std::string& want : c.expected) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << Read(path);
    }
    for (const std::string& name : c.absent) {
      for (const std::string& line : lines) EXPECT_NE(line.rfind(name + "=", 0), 0u) << line;
    }
    // One envelope line only, whatever the peer's text held.
    size_t envelope = 0;
    // Counts the envelope lines, so the forged line in the first case would make this 2 if it had
    // survived as a header.
    for (const std::string& line : lines) envelope += line.rfind("X-QUIB-RCPT-TO=", 0) == 0;
    EXPECT_EQ(envelope, 1u);
  }
  std::string text;
  // The lower-case "retrieved" still counts as delivered because the status is compared ignoring
  // case. That puts the local date, " @ " and the time in the body.
  DeliveryReportMail delivered{"+1555", "+1666", "", "S", "", "", "retrieved", ""};
  std::string path;
  ASSERT_TRUE(WriteDeliveryReportMail(delivered, &path));
  ASSERT_TRUE(plat::ReadWholeFile(path, text));
  EXPECT_NE(text.find("was delivered to the recipient's mobile phone on "), std::string::npos);
  EXPECT_NE(text.find(" @ "), std::string::npos);
  EXPECT_NE(text.back(), '\n');  // no line end after the body
}

// The id store's answer for "peer-id" (from a peer route) and "own-id" (a
// message of this relay's own senders, recorded with an empty route).
int FakeLocalIdGet(const char* id, char* sender, size_t, char* route, size_t route_size) {
  // Stands in for the store's sqlMMSLocalIDGet. It returns 1 for the two known ids with an empty
  // sender and a route of "peer" or "", and 0 for any other id. The sender buffer's size goes
  // unused because only an empty string is written.
  const std::string_view text(id);
  if (text != "peer-id" && text != "own-id") return 0;
  sender[0] = '\0';
  std::snprintf(route, route_size, "%s", text == "peer-id" ? "peer" : "");
  return 1;
}

TEST_F(DeliveryReportMailTest, OnlyAMessageFromARouteHasItsReportMailedOut) {
  common::SqlApi store{};
  store.sqlMMSLocalIDGet = FakeLocalIdGet;
  // From here ReportGoesOut consults this fake and not the relay's store.
  SetReportIdStoreForTest(&store);
  struct Case {
    const char* report_recipient;
    const char* message_id;
    const char* queue;
  } cases[] = {
      {"alice@peer.example", "peer-id", "QUIBOUT/"},
      {"alice@peer.example", "own-id", "QUIBIN/"},
      {"alice@peer.example", "unknown-id", "QUIBIN/"},
      {"alice@peer.example", "", "QUIBIN/"},
      {"+447700900001", "peer-id", "QUIBIN/"},
  };
  for (const Case& c : cases) {
    DeliveryReportMail report{c.report_recipient, "+1666", c.message_id, "S", "", "", "Retrieved", ""};
    std::string path;
    ASSERT_TRUE(WriteDeliveryReportMail(report, &path));
    EXPECT_EQ(path.substr(0, path.rfind('/') + 1), dir_ + c.queue) << c.report_recipient << " " << c.message_id;
  }
  // A null override still counts as set. No store is consulted, so even the peer id's report stays
  // in QUIBIN.
  SetReportIdStoreForTest(nullptr);
  DeliveryReportMail unbound{"alice@peer.example", "+1666", "peer-id", "S", "", "", "Retrieved", ""};
  std::string path;
  ASSERT_TRUE(WriteDeliveryReportMail(unbound, &path));
  EXPECT_EQ(path.substr(0, path.rfind('/') + 1), dir_ + "QUIBIN/");
}

TEST_F(DeliveryReportMailTest, NoReportRecipientWritesNothing) {
  // With an empty report recipient, WriteDeliveryReportMail returns before MailDirectory, so not
  // even the queue directory is created.
  DeliveryReportMail report{"", "+1666", "m", "S", "", "", "Rejected", ""};
  EXPECT_FALSE(WriteDeliveryReportMail(report));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "QUIBIN"));
}

}  // namespace
}  // namespace relay
