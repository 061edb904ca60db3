// Tests of receipts: resolving the SMSC's id through the message-id store
// with its retries, handing receipts on, and rejected-message receipts.
#include <gtest/gtest.h>

#include "gateway/inbound/inbound.h"
#include "gateway/inbound/inbound_test_env.h"
#include "gateway/inbound/receipts.h"
#include "gateway/message/queue_file.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

// DropReceipt writes a receipt from connection "SMPP - h:1" whose SMSC id SMSC42 appears both in
// ReceiptMessageId and at the start of Data.
class ReceiptTest : public test::InboundTest {
 protected:
  void DropReceipt(const std::string& name, const std::string& extra = "") {
    WriteFile(SmsIn() + name,
              "[SMS-IN]\r\nModemName=SMPP - h:1\r\nSender=999\r\nPhoneNumber=888\r\n"
              "Data=id:SMSC42 sub:001 dlvrd:001 stat:DELIVRD\r\nReceiptDelivered=Yes\r\n"
              "ReceiptMessageId=SMSC42\r\n" +
                  extra);
  }
  bool Process(const std::string& name) {
    // Each call gets a fresh runner, so nothing carries over between passes.
    TwoWayRunner runner("test");
    return ProcessReceiptFile(SmsIn(), name, runner);
  }
};

TEST_F(ReceiptTest, ResolvedReceiptGoesToTheSubmittingAccount) {
  MakeReceivingAccount("alice");
  // The stored texts, in order, are our id, the submitting account, the recipient and the sender;
  // the expected file therefore has PhoneNumber from the third text and Sender from the fourth.
  ASSERT_TRUE(pradlo::SMSCMessageIdAdd("SMPP - h:1", "SMSC42",
                                       {"0000BEEF", "alice", "447700", "1234"}));
  DropReceipt("00000001.rct");
  EXPECT_TRUE(Process("00000001.rct"));
  std::string file = OnlyFile(UserQueue("alice"), ".req");
  EXPECT_NE(file.find("[SMS]\r\nSender=1234\r\nPhoneNumber=447700\r\n"
                      "Data=id:0000BEEF sub:001 dlvrd:001 stat:DELIVRD\r\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("ReceiptDelivered=Yes\r\nReceiptMessageId=0000BEEF\r\n"), std::string::npos);
  EXPECT_TRUE(Files(SmsIn()).empty());
  std::string log = SmsInLog();
  EXPECT_NE(log.find("SMSCReceiptMsgId=0000BEEF;SMSCReceiptMsgIdOrig=SMSC42"), std::string::npos)
      << log;
}

// Each round checks three things: a look-up that fails and raises RetryCount to the round number,
// a visit before the delay that leaves the file byte for byte the same, and then a LastRetryTime
// moved far into the past so that the next visit is due.
TEST_F(ReceiptTest, UnknownIdWaitsThenIsProcessedUnresolved) {
  DropReceipt("00000001.rct");
  for (int lookup = 1; lookup <= 3; ++lookup) {
    EXPECT_FALSE(Process("00000001.rct"));
    SmsMessage record;
    ParseSMSMessage(ReadFile(SmsIn() + "00000001.rct"), record);
    EXPECT_EQ(record.RetryCount, lookup);
    // Not due again yet: the file is left as it is.
    std::string before = ReadFile(SmsIn() + "00000001.rct");
    EXPECT_FALSE(Process("00000001.rct"));
    EXPECT_EQ(ReadFile(SmsIn() + "00000001.rct"), before);
    // Make the wait elapse.
    std::string content = before;
    // The offset 14 is the length of "LastRetryTime="; the 14-character stamp after it is
    // overwritten.
    content.replace(content.find("LastRetryTime=") + 14, 14, "20000101000000");
    WriteFile(SmsIn() + "00000001.rct", content);
  }
  // After the third retry, the fourth look-up processes the receipt unresolved: it is handed on as
  // the only file left in SMS-IN, an .SMS that still carries the SMSC's id and has no
  // [ErrorDetail] section.
  EXPECT_TRUE(Process("00000001.rct"));
  std::string kept = OnlyFile(SmsIn(), ".SMS");
  EXPECT_NE(kept.find("ReceiptMessageId=SMSC42\r\n"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("ErrorDetail"), std::string::npos) << kept;
  EXPECT_EQ(Files(SmsIn()).size(), 1u);
}

TEST_F(ReceiptTest, ReceiptWithoutIdIsProcessedAtOnce) {
  // With no ReceiptMessageId there is no look-up and no waiting.
  WriteFile(SmsIn() + "00000001.rct", "[SMS-IN]\r\nSender=1\r\nPhoneNumber=2\r\nData=x\r\n");
  EXPECT_TRUE(Process("00000001.rct"));
  OnlyFile(SmsIn(), ".SMS");
}

TEST(ReplaceReceiptTextIdTest, OnlyTheLeadingId) {
  EXPECT_EQ(ReplaceReceiptTextId("id:abc sub:1", "Q9"), "id:Q9 sub:1");
  EXPECT_EQ(ReplaceReceiptTextId("id:abc", "Q9"), "id:Q9");
  // An "id:" anywhere other than the start is left alone.
  EXPECT_EQ(ReplaceReceiptTextId("stat id:abc", "Q9"), "stat id:abc");
}

using RejectedReceiptTest = test::InboundTest;

TEST_F(RejectedReceiptTest, WritesAFailedReceiptForTheSender) {
  WriteFile(QueueRoot() + "0000ABCD.req", "[SMS]\r\nPhoneNumber=1234\r\n");
  plat::File file;
  // The request file is held open for reading and writing, shared for reading only, as a claimed
  // file would be.
  ASSERT_EQ(plat::OpenFile(QueueRoot() + "0000ABCD.req", plat::Access::ReadWrite,
                           plat::Share::ShareRead, plat::Disposition::OpenExisting, file),
            plat::FileError::Ok);
  ASSERT_TRUE(WriteRejectedReceipt(file, QueueRoot() + "0000ABCD.req", "HTTP - h:1", "bob",
                                   "447700", "1234", 0x1045, "a text longer than nineteen"));
  // The receipt takes its id from the request file's name stem, the code 0x1045 shows as
  // "err:045", and the text is cut to its first 19 characters, "a text longer than ".
  std::string receipt = OnlyFile(SmsIn(), ".REC");
  SmsMessage record;
  ParseSMSMessage(receipt, record);
  EXPECT_EQ(record.ModemName, "HTTP - h:1");
  EXPECT_EQ(record.RouteToLocalUser, "bob");
  EXPECT_EQ(record.Sender, "1234");
  EXPECT_EQ(record.PhoneNumber, "447700");
  EXPECT_EQ(record.ReceiptMessageId, "0000ABCD");
  EXPECT_EQ(record.MessageFlags, uint32_t{kFlagReceiptFailed});
  EXPECT_EQ(record.Data.rfind("id:0000ABCD sub:001 dlvrd:000 submit date:", 0), 0u) << record.Data;
  EXPECT_TRUE(record.Data.ends_with(" stat:REJECTD err:045 text:a text longer than ")) << record.Data;
}

}  // namespace
}  // namespace gw
