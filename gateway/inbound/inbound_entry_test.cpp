// Tests of ProcessInboundSMS: where a received message or receipt is
// written, what its file holds, and what is logged and counted.
#include <gtest/gtest.h>

#include <string>

#include "gateway/core/statistics.h"
#include "gateway/inbound/inbound.h"
#include "gateway/inbound/inbound_entry.h"
#include "gateway/inbound/inbound_test_env.h"

namespace gw {
namespace {

// Fixture whose Receive helper drives ProcessInboundSMS with a fixed sender.
class ProcessInboundSMSTest : public test::InboundTest {
 protected:
  // When options is given, it is passed in as Extra and copied back afterwards, so a test can see
  // the SMSCMsgId rewrite.
  bool Receive(const std::string& connection, const std::string& recipient,
               const std::string& udh = "", uint32_t flags = 0,
               const std::string& receipt_id = "", std::string* options = nullptr,
               const std::string& data = "hello") {
    SmsMessage message;
    message.Sender = "447700900001";
    message.PhoneNumber = recipient;
    message.UDH = udh;
    message.Data = data;
    message.MessageFlags = flags;
    message.ReceiptMessageId = receipt_id;
    if (options != nullptr) message.Extra = *options;
    bool taken = ProcessInboundSMS(connection, message);
    if (options != nullptr) *options = message.Extra;
    return taken;
  }
};

TEST_F(ProcessInboundSMSTest, RoutedMessageGoesToTheAccountQueueWithItsLogLines) {
  // alice takes numbers starting "44" except those starting "447", so "4412" is hers and "4471" is
  // excluded.
  SetOrvik("Inbound SMS Routing", "alice", "44*,!447*");
  // Any RouteLocal value other than an account routes by the table.
  SetOrvik("SMPP - 127.0.0.1:2775", "RouteLocal", "table");
  // The CR/LF in the data must appear escaped as the literal "\r\n" in the Data line.
  ASSERT_TRUE(Receive("SMPP - 127.0.0.1:2775", "4412", "", 0, "", nullptr, "line1\r\nline2"));
  std::string file = OnlyFile(UserQueue("alice"), ".req");
  EXPECT_EQ(file,
            "[SMS]\r\nModemName=SMPP - 127.0.0.1:2775\r\nSender=447700900001\r\n"
            "PhoneNumber=4412\r\nData=line1\\r\\nline2\r\nRouteToLocalUser=alice\r\n");
  EXPECT_NE(SmsOutLog().find("OK -- LocalUser:alice"), std::string::npos);
  EXPECT_TRUE(Files(SmsIn()).empty());

  // The excluded number stays with the inbound directory.
  ASSERT_TRUE(Receive("SMPP - 127.0.0.1:2775", "4471"));
  OnlyFile(SmsIn(), ".in");
}

// Every receipt case includes the 0x04 receipt bit; 0x20 and 0x10 select the failed and in-transit
// keys.
TEST_F(ProcessInboundSMSTest, InboundFileKindFollowsReceiptAndResolveOption) {
  struct Case {
    uint32_t flags;
    const char* receipt_id;
    const char* options;
    const char* extension;
    const char* state_line;
  };
  const Case cases[] = {
      {0, "", "", ".in", nullptr},
      {0x0C, "", "", ".in", "ReceiptDelivered=Yes"},  // no id: an ordinary file
      {0x0C, "abc", "", ".rec", "ReceiptDelivered=Yes\r\nReceiptMessageId=abc"},
      {0x24, "abc", "", ".rec", "ReceiptFailed=Yes"},
      {0x14, "abc", "ResolveReceiptID=Yes", ".rct", "ReceiptIntransit=Yes"},
  };
  for (const Case& c : cases) {
    std::string options = c.options;
    // With no connection, no route is looked up, so every case ends up in SMS-IN/.
    ASSERT_TRUE(Receive("", "123", "", c.flags, c.receipt_id, &options));
    std::string file = OnlyFile(SmsIn(), c.extension);
    if (c.state_line != nullptr) {
      EXPECT_NE(file.find(c.state_line), std::string::npos) << file;
    }
    // SMS-IN/ is emptied after each case, so the next case finds only its own file.
    for (const std::string& name : Files(SmsIn())) std::remove((SmsIn() + name).c_str());
  }
}

TEST_F(ProcessInboundSMSTest, LongDataIsKeptToTheFieldWidthAndOptionsAreFiltered) {
  SetOrvik("SMPPOptions", "ussd_service_op", "0x0501");
  std::string options =
      "ServiceType= WAP;ReceivedSMSC=smsc1;SMPPOption_ussd_service_op=02;SMPPOption_unknown=1";
  std::string data(3000, 'x');
  // Flags 0x42 combine 0x02 and 0x40, so both receipt-request keys are expected.
  SmsMessage message =
      SmsMessageFromArguments("1", "2", 0x41, 0xF5, "", data.c_str(), 0x42, 1, "", options.c_str());
  ASSERT_TRUE(ProcessInboundSMS("", message));
  std::string file = OnlyFile(SmsIn(), ".in");
  // The 3000-character data must come through whole.
  EXPECT_NE(file.find("Data=" + data + "\r\n"), std::string::npos);
  // " WAP" loses its leading space, and pid/dcs appear as hex.
  for (const char* line : {"pid=41\r\n", "dcs=F5\r\n", "Binary=1\r\n", "ReceiptRequested=Yes\r\n",
                           "NonDelReceiptRequested=Yes\r\n", "ServiceType=WAP\r\n",
                           "ReceivedSMSC=smsc1\r\n", "SMPPOptions=SMPPOption_ussd_service_op=02\r\n"}) {
    EXPECT_NE(file.find(line), std::string::npos) << line << " in\n" << file;
  }
  EXPECT_EQ(file.find("unknown"), std::string::npos);
}

TEST_F(ProcessInboundSMSTest, MmsNotificationPortNeverGoesToAnAccount) {
  SetOrvik("SMPP - h:1", "RouteLocal", "alice");
  SetOrvik("SMPP - h:1", "ReceiveMMS", "Yes");
  MakeReceivingAccount("alice");
  ASSERT_TRUE(Receive("SMPP - h:1", "123", "0605040B8423F0"));
  OnlyFile(SmsIn(), ".in");
  EXPECT_TRUE(Files(UserQueue("alice")).empty());
  // Another port goes to the account.
  ASSERT_TRUE(Receive("SMPP - h:1", "123", "060504C3500000"));
  OnlyFile(UserQueue("alice"), ".req");
}

TEST_F(ProcessInboundSMSTest, ReRoutedMessagesGoToTheOutboundQueue) {
  // h:1 re-routes by any route, and h:2 re-routes by a named one.
  SetOrvik("SMPP - h:1", "ReRouteReceived", "any");
  SetOrvik("SMPP - h:2", "ReRouteReceived", "SMPP - out:1");
  std::string options;
  ASSERT_TRUE(Receive("SMPP - h:1", "123", "", 0, "", &options));
  std::string file = OnlyFile(QueueRoot(), ".req");
  EXPECT_EQ(file.find("SMSCRoute="), std::string::npos);
  EXPECT_EQ(file.find("ModemName="), std::string::npos);
  EXPECT_EQ(options.rfind("SMSCMsgId=", 0), 0u);
  EXPECT_EQ(GetStatistic(kStatSmsQSize), 1u);

  // A segment keeps its long-message name, so the segments leave together.
  ASSERT_TRUE(Receive("SMPP - h:2", "123", "0500037F0201"));
  bool found = false;
  for (const std::string& name : Files(QueueRoot())) {
    if (name.rfind("SAR-447700900001-7f-2-1.req") != std::string::npos) {
      found = true;
      EXPECT_NE(ReadFile(QueueRoot() + name).find("SMSCRoute=SMPP - out:1\r\n"), std::string::npos);
    }
  }
  EXPECT_TRUE(found);

  // Without a recipient it could never leave: it stays a received message.
  const size_t queued = Files(QueueRoot()).size();
  std::string unrouted;
  // Re-routing is cancelled for an empty recipient, so the file keeps ModemName in SMS-IN/, and
  // the options are not rewritten.
  ASSERT_TRUE(Receive("SMPP - h:1", "", "", 0, "", &unrouted));
  EXPECT_EQ(Files(QueueRoot()).size(), queued);
  EXPECT_EQ(OnlyFile(SmsIn(), ".in").rfind("[SMS-IN]\r\nModemName=SMPP - h:1\r\n", 0), 0u);
  EXPECT_EQ(unrouted, "");
}

TEST_F(ProcessInboundSMSTest, AWriteFailureIsReportedSoTheLinkDoesNotAcknowledge) {
  // A plain file where the SMS-IN directory should be makes the write fail.
  WriteFile(root() + "SMS-IN", "not a directory");
  EXPECT_FALSE(Receive("", "123"));
}

TEST_F(ProcessInboundSMSTest, AnUnansweredPreAuthLeavesTheMessageWithTheSmsc) {
  // Nobody listens at the accounting URL: no decision, so the message is
  // neither dropped nor passed on unchecked; the link asks for it again.
  SetOrvik("SMPP - h:1", "ReRouteReceived", "any");
  GlobalSettings settings;
  // Nothing listens on port 1, so pre-authorisation gets no answer.
  settings.SMSAccountingURL = "http://127.0.0.1:1/account";
  SetGlobalSettings(settings);
  EXPECT_FALSE(Receive("SMPP - h:1", "123"));
  EXPECT_TRUE(Files(QueueRoot()).empty());
  EXPECT_EQ(GetStatistic(kStatSmsReceived), 0u);
}

TEST(ParseInboundOptionsTest, ValuesStartAfterSpacesAndEndAtSemicolons) {
  // The key is matched regardless of case, the spaces after "=" are skipped, and the unknown "x=1"
  // is ignored.
  InboundOptions o = ParseInboundOptions("routetolocaluser=  bob;ResolveReceiptID=yes;x=1");
  EXPECT_EQ(o.route_to_local_user, "bob");
  EXPECT_TRUE(o.resolve_receipt_id);
  EXPECT_EQ(ParseInboundOptions("ServiceType=" + std::string(150, 'a')).service_type.size(), 99u);
}

}  // namespace
}  // namespace gw
