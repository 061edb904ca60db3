// The hand-off of a push: request files for the gateway, push jobs and IP
// notification entries, read back byte for byte.
#include "relay/notify/push_handoff.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "relay/core/directories.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/settings.h"

namespace relay {
namespace {

class PushHandOffTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    SetRelaySettings(RelaySettings());
  }
  std::string Read(const std::string& path) {
    std::string data;
    EXPECT_TRUE(plat::ReadWholeFile(path, data)) << path;
    return data;
  }
  PushHandOff Push(size_t octets) {
    PushHandOff push;
    push.hex = "A7" + std::string(octets * 2 - 2, 'C');
    push.number = "+4477002";
    push.recipient = "+4477002";
    push.message_id = "20240705/21/0000000D";
    push.submitter_text = "MMS user +4477001 (127.0.0.1)";
    push.extra_args = {"MMWAPURLOnly=No", "Custom=1", "PhoneNumber=+999", "bad key=x",
                       "MMWAPTemplate-a=b"};
    return push;
  }
};

TEST_F(PushHandOffTest, RequestFilesForTheGateway) {
  PushHandOffResult one = HandOffWapPush(Push(133));
  ASSERT_TRUE(one.ok);
  ASSERT_EQ(one.way, PushWay::kSms);
  ASSERT_EQ(one.files.size(), 1u);
  const std::string dir = GetGatewayQueueDirectory("");
  EXPECT_EQ(Read(dir + one.files[0]),
            "[SMS]\r\nSubmittedBy=MMS user +4477001 (127.0.0.1)\r\nSubmitUser=localsystem-quib\r\n"
            "PhoneNumber=+4477002\r\nData=A7" + std::string(264, 'C') +
                "\r\nUDH=0605040B8423F0\r\npid=00\r\ndcs=F5\r\nBinary=1\r\nCustom=1\r\n");

  PushHandOffResult two = HandOffWapPush(Push(134));
  ASSERT_EQ(two.files.size(), 2u);
  EXPECT_EQ(two.files[0], "SAR-+4477002-a7-2-1.req");
  EXPECT_NE(Read(dir + two.files[1]).find("UDH=0B05040B8423F00003A70202\r\n"), std::string::npos);
  // The web form's sender names the SMS sender, unless the call has its own
  // (the gateway's loader takes a key's last value).
  PushHandOff form = Push(20);
  form.extra_args = {"SENDER=Shop", "Sender=Other"};
  PushHandOffResult shop = HandOffWapPush(form);
  ASSERT_EQ(shop.files.size(), 1u);
  EXPECT_NE(Read(dir + shop.files[0]).find("\r\nBinary=1\r\nSENDER=Shop\r\nSender=Other\r\n"),
            std::string::npos);
  form.sms_sender = "bob";
  PushHandOffResult own = HandOffWapPush(form);
  ASSERT_EQ(own.files.size(), 1u);
  const std::string text = Read(dir + own.files[0]);
  EXPECT_NE(text.find("\r\nSender=bob\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Shop"), std::string::npos);

  // The same reference again: the set moves on to the next one.
  PushHandOffResult again = HandOffWapPush(Push(134));
  ASSERT_EQ(again.files.size(), 2u);
  EXPECT_EQ(again.files[0], "SAR-+4477002-a8-2-1.req");
  EXPECT_NE(Read(dir + again.files[0]).find("UDH=0B05040B8423F00003A80201\r\n"), std::string::npos);
}

TEST_F(PushHandOffTest, IpNotificationEntry) {
  ASSERT_TRUE(pradlo::IniWriteString(dir_ + "QUIB.INI", "IPNotify", "+4477002", "127.0.0.1"));
  PushHandOffResult entry = HandOffWapPush(Push(20));
  ASSERT_TRUE(entry.ok);
  ASSERT_EQ(entry.way, PushWay::kIpNotify);
  const std::string push = Push(20).hex;
  EXPECT_EQ(Read(dir_ + "IPNOTIFY/" + entry.files[0]),
            "[IPNotify]\r\nPhoneNumber=+4477002\r\nOriginalRecipient=+4477002\r\nPushData=" + push +
                "\r\nMessageID=20240705/21/0000000D\r\n");
}

}  // namespace
}  // namespace relay
