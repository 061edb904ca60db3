// Tests of the inbound workers: one pass over SMS-IN with the outcomes of a
// file (kept copy, account queue, long-message part, MMS notification,
// 2-way program), and the joining of long messages.
#include <gtest/gtest.h>

#include "common/text/gsm7.h"
#include "gateway/core/statistics.h"
#include "gateway/inbound/inbound_test_env.h"
#include "gateway/inbound/inbound_threads.h"
#include "gateway/inbound/recombination.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"

namespace gw {
namespace {

// Runs InboundWorker passes over files dropped in SMS-IN/ of the fixture's data directory and
// checks what each pass leaves behind. The checks cover which files stay, which become .SMS or
// .BAD copies, what lands in an account's queue, the main queue, the MMS queue or the mail
// directory, and how many files a pass reports finished. Drop prefixes each body with the [SMS-IN]
// section header, Pass builds a new worker of the given kind, and Reqs picks out the .req files.
// Long-message tests call RecombineSARMessages themselves, since a pass only stores the parts.
class InboundWorkerTest : public test::InboundTest {
 protected:
  void Drop(const std::string& name, const std::string& body) {
    WriteFile(SmsIn() + name, "[SMS-IN]\r\n" + body);
  }
  // The default kind 1 processes *.in files only.
  int Pass(int kind = 1) {
    InboundWorker worker(kind);
    return worker.RunPass();
  }
  std::vector<std::string> Reqs(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& name : Files(dir)) {
      // This match on ".req" is case-sensitive, unlike OnlyFile's suffix match.
      if (name.size() > 4 && name.substr(name.size() - 4) == ".req") out.push_back(name);
    }
    return out;
  }
};

TEST_F(InboundWorkerTest, UnclaimedMessageIsKeptAsSmsAndEmptyFilesAreDropped) {
  // The statistic starts at 2 because only the completed 00000001.in decrements it. The empty
  // 00000002.in is deleted without doing so, which leaves 1.
  AddStatistic(kStatSmsInQSize, 2);
  Drop("00000001.in", "Sender=111\r\nPhoneNumber=222\r\nData=hi\r\n");
  Drop("00000002.in", "Data=nobody\r\n");
  Drop("00000003.rec", "Sender=111\r\nPhoneNumber=222\r\nData=id:1\r\n");
  // Two files are finished: 00000001.in is kept as .SMS, and the empty 00000002.in is deleted. The
  // .rec file is left for the kind-2 worker.
  EXPECT_EQ(Pass(1), 2);
  EXPECT_EQ(Files(SmsIn()), (std::vector<std::string>{"00000001.SMS", "00000003.rec"}));
  EXPECT_EQ(ReadFile(SmsIn() + "00000001.SMS"),
            "[SMS-IN]\r\nSender=111\r\nPhoneNumber=222\r\nData=hi\r\n");
  EXPECT_EQ(GetStatistic(kStatSmsInQSize), 1u);
  // Receipts are the kind-2 worker's.
  EXPECT_EQ(Pass(2), 1);
  EXPECT_TRUE(Exists(SmsIn() + "00000003.SMS"));
}

TEST_F(InboundWorkerTest, RoutingTableSendsFilesToTheAccountQueue) {
  // SetOrvik expires the cache check each time, so the pass sees both lines.
  SetOrvik("Inbound SMS Routing", "alice", "44*");
  SetOrvik("Inbound SMS Routing", "~SMSIN", "55*");
  Drop("00000001.in", "Sender=111\r\nPhoneNumber=4412\r\nData=hi\r\nModemName=SMPP - h:1\r\n");
  Drop("00000002.in", "Sender=111\r\nPhoneNumber=5512\r\nData=stays\r\n");
  EXPECT_EQ(Pass(), 2);
  // No RECV.FLG is made for alice, yet the routing-table line delivers to her queue.
  std::string file = OnlyFile(UserQueue("alice"), ".req");
  EXPECT_NE(file.find("[SMS]\r\nSender=111\r\nPhoneNumber=4412\r\nData=hi\r\n"), std::string::npos)
      << file;
  EXPECT_NE(SmsOutLog().find("OK -- LocalUser:alice"), std::string::npos);
  // "~SMSIN" is where the file already is: it is processed, not copied anew.
  EXPECT_EQ(Files(SmsIn()), (std::vector<std::string>{"00000002.SMS"}));
}

TEST_F(InboundWorkerTest, ReceiptsGoOnlyToTheAccountThatSentTheirMessage) {
  // The receipt's number lies in alice's range; the routing table never
  // decides a receipt, only the account that sent the message does.
  SetOrvik("Inbound SMS Routing", "alice", "44*");
  MakeReceivingAccount("carol");
  const std::string receipt =
      "Sender=111\r\nPhoneNumber=4412\r\nData=id:M1 stat:DELIVRD\r\nReceiptDelivered=Yes\r\n"
      "ReceiptMessageId=M1\r\n";
  // carol receives messages and gets the receipt. bob has no RECV.FLG, and the third receipt names
  // no account, so both are kept as .SMS, although 4412 matches alice's line.
  Drop("00000001.rec", receipt + "RouteToLocalUser=carol\r\n");
  Drop("00000002.rec", receipt + "RouteToLocalUser=bob\r\n");  // bob receives nothing
  Drop("00000003.rec", receipt);
  // All three count as finished: one was delivered and two were copied.
  EXPECT_EQ(Pass(2), 3);
  EXPECT_NE(OnlyFile(UserQueue("carol"), ".req").find("ReceiptMessageId=M1"), std::string::npos);
  EXPECT_TRUE(Files(UserQueue("alice")).empty());
  EXPECT_EQ(Files(SmsIn()), (std::vector<std::string>{"00000002.SMS", "00000003.SMS"}));
}

TEST_F(InboundWorkerTest, LongMessagePartsInAnyOrderAreJoinedOnce) {
  // The UDH string is six octets long, hence the 6 handed to PackSeptetsHex; Binary=1 makes the
  // worker unpack the septets.
  auto part = [&](int seq, const std::string& text) {
    common::Septets septets = common::Utf8ToGsm(text);
    return "Sender=44-7700\r\nPhoneNumber=123\r\nModemName=SMPP - h:1\r\nUDH=05000342030" +
           std::to_string(seq) + "\r\nData=" + common::PackSeptetsHex(septets, 6) +
           "\r\nBinary=1\r\nReceiptRequested=Yes\r\n";
  };
  Drop("00000003.in", part(3, "three"));
  Drop("00000001.in", part(1, "one "));
  // Both parts are stored as .SAR files named by sender, reference, count and sequence. With part
  // 2 missing, joining writes nothing yet.
  EXPECT_EQ(Pass(), 2);
  RecombineSARMessages();
  EXPECT_EQ(Files(SmsIn()), (std::vector<std::string>{"44_7700-42-3-1.SAR", "44_7700-42-3-3.SAR"}));

  Drop("00000004.in", part(1, "one "));  // a repeated part replaces its namesake
  Drop("00000002.in", part(2, "two "));
  EXPECT_EQ(Pass(), 2);
  RecombineSARMessages();
  // With all three parts present, the join writes one .in file whose Data holds the texts in
  // sequence order. The parts' UDH and Binary lines are gone.
  std::string joined = OnlyFile(SmsIn(), ".in");
  EXPECT_EQ(joined,
            "[SMS-IN]\r\nSender=44-7700\r\nPhoneNumber=123\r\nModemName=SMPP - h:1\r\n"
            "ReceiptRequested=Yes\r\nData=one two three\r\n");
  EXPECT_EQ(Files(SmsIn()).size(), 1u);
}

TEST_F(InboundWorkerTest, MissingPartIsFilledInAfterThirtyMinutes) {
  Drop("00000001.in", "Sender=9\r\nPhoneNumber=1\r\nUDH=050003070301\r\nData=A\r\n");
  Drop("00000003.in", "Sender=9\r\nPhoneNumber=1\r\nUDH=050003070303\r\nData=C\r\n");
  Pass();
  // The clock is shifted around kSarWaitSeconds. Sixty seconds short of it the parts still wait;
  // sixty seconds past it the missing part 2 is skipped, and A and C are joined.
  RecombineSARMessages(plat::NowEpochSeconds() + kSarWaitSeconds - 60);
  EXPECT_EQ(Files(SmsIn()).size(), 2u);  // still waiting
  RecombineSARMessages(plat::NowEpochSeconds() + kSarWaitSeconds + 60);
  std::string joined = OnlyFile(SmsIn(), ".in");
  EXPECT_NE(joined.find("Data=AC\r\n"), std::string::npos) << joined;
  EXPECT_EQ(Files(SmsIn()).size(), 1u);
}

TEST(SarPartFileNameTest, SenderIsMadeSafe) {
  EXPECT_EQ(SarPartFileName("44-7700", 0xab, 3, 1), "44_7700-AB-3-1.SAR");
  // '/', ':' and '-' become '_', and the reference is written as upper-case hex. A sender of
  // exactly ".." is replaced whole, while "../x:y" keeps its dots.
  EXPECT_EQ(SarPartFileName("../x:y", 1, 2, 2), ".._x_y-1-2-2.SAR");
  EXPECT_EQ(SarPartFileName("..", 1, 2, 2), "__-1-2-2.SAR");
}

// A WAP push of an MMS notification: transaction id, push PDU, headers
// length (uintvar), content type application/vnd.wap.mms-message, padding
// headers, then the notification body.
std::string PushHex(size_t padding, const std::string& location, uint8_t content_type = 0xBE) {
  std::vector<uint8_t> headers{content_type};
  for (size_t i = 0; i < padding; ++i) headers.push_back(0xAF);
  std::vector<uint8_t> pdu{0x01, 0x06};
  size_t n = headers.size();
  if (n > 127) pdu.push_back(static_cast<uint8_t>(0x80 | (n >> 7)));
  pdu.push_back(static_cast<uint8_t>(n & 0x7F));
  pdu.insert(pdu.end(), headers.begin(), headers.end());
  // These fixed octets are the start of the notification that the queue entry is checked against;
  // the location follows, zero-terminated.
  for (int b : {0x8C, 0x82, 0x98, int{'T'}, int{'1'}, 0x00, 0x8D, 0x90, 0x83}) pdu.push_back(static_cast<uint8_t>(b));
  for (char c : location) pdu.push_back(static_cast<uint8_t>(c));
  pdu.push_back(0);
  std::string hex;
  char buffer[4];
  for (uint8_t b : pdu) {
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    hex += buffer;
  }
  return hex;
}

TEST_F(InboundWorkerTest, MmsNotificationIsQueuedOncePerLocation) {
  SetOrvik("ORVIK", "ReceiveMMS", "Yes");
  std::string body = "Sender=111\r\nPhoneNumber=222\r\nModemName=Modem - COM1:\r\n"
                     "UDH=0605040B8423F0\r\nBinary=1\r\nData=";
  // The same location sent twice, once with long padding headers, yields one queue entry. Content
  // type 0x83 is not taken as MMS and ends as a .SMS copy.
  Drop("00000001.in", body + PushHex(200, "http://127.0.0.1/m1") + "\r\n");
  Drop("00000002.in", body + PushHex(0, "http://127.0.0.1/m1") + "\r\n");
  Drop("00000003.in", body + PushHex(0, "http://x/m", 0x83) + "\r\n");  // not MMS
  EXPECT_EQ(Pass(), 3);
  // The queue directory is named from ModemName, with ':' turned into '-'.
  std::string queue = pradlo::GetPrivateDataDirectory() + "MMSINQ/Modem - COM1-/";
  std::string entry = OnlyFile(queue, ".Q");
  EXPECT_NE(entry.find("[MMSINQ]\r\nTo=222/TYPE=PLMN\r\nModemName=Modem - COM1:\r\n"
                       "Notification=8C82985431008D9083"),
            std::string::npos)
      << entry;
  EXPECT_NE(entry.find("ContentLocation=http://127.0.0.1/m1\r\n"), std::string::npos);
  EXPECT_EQ(Files(SmsIn()), (std::vector<std::string>{"00000003.SMS"}));
}

TEST_F(InboundWorkerTest, ReportThatCanNeverTakeItsRoutingIsSetAsideOnce) {
  // A delivery report pushed whole to a connection that routes received
  // MMS to an e-mail address: only a retrieved message can go there.
  SetOrvik("ORVIK", "ReceiveMMS", "Yes");
  SetOrvik("Modem - COM1:", "MMSRouting", "bob@example.test");
  // The report bytes follow the push header in Data, and the .BAD copy must keep them unchanged.
  const std::string report = "8C86" "8D92" "8B6D3100" "97" "2B343437302F545950453D504C4D4E00" "9581";
  Drop("00000001.in", "Sender=111\r\nPhoneNumber=222\r\nModemName=COM1:\r\n"
                      "UDH=0605040B8423F0\r\nBinary=1\r\nData=010601BE" + report + "\r\n");
  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(Files(SmsIn()), (std::vector<std::string>{"00000001.BAD"}));
  EXPECT_NE(ReadFile(SmsIn() + "00000001.BAD").find("Data=010601BE" + report), std::string::npos);
  // The second pass finds no *.in file, since .BAD does not match the pattern, so the report is
  // set aside only once.
  EXPECT_EQ(Pass(), 0);
}

TEST_F(InboundWorkerTest, ProgramOutputBecomesTheReply) {
  // Command entries are tab-separated. "$(id); ls" comes back literally in the reply, so it
  // reaches echo as plain text.
  SetOrvik("ORVIK", "ReceiveSMSCommand1", "echo\t/bin/echo \"you said:\" @@SMS@@\tYes");
  SetOrvik("ORVIK", "ReceiveSMSCommand2", "bad\t/nonexistent/program\tYes");
  Drop("00000001.in", "Sender=447700\r\nPhoneNumber=1234\r\nData=echo $(id); ls\r\n");
  Drop("00000002.in", "Sender=447701\r\nPhoneNumber=1234\r\nData=bad\r\n");
  EXPECT_EQ(Pass(), 2);
  std::vector<std::string> replies = Reqs(QueueRoot());
  ASSERT_EQ(replies.size(), 2u);
  std::string all = ReadFile(QueueRoot() + replies[0]) + ReadFile(QueueRoot() + replies[1]);
  // echo's line feed is no part of the reply.
  EXPECT_NE(all.find("PhoneNumber=447700\r\nData=you said: $(id); ls\r\n"), std::string::npos)
      << all;
  // A program that can't be started still answers the sender with a fixed error reply, and the
  // file counts as finished.
  EXPECT_NE(all.find("PhoneNumber=447701\r\nData=Command not completed.  System error executing "
                     "associated command.\r\n"),
            std::string::npos)
      << all;
  // Both commands ended Done, so both input files were deleted rather than copied.
  EXPECT_TRUE(Files(SmsIn()).empty());
}

TEST_F(InboundWorkerTest, MailCommandWritesAMailFile) {
  // The first word of the message is taken as the mail recipient. "nobody" is not an address, so
  // it draws an error reply instead of mail.
  SetOrvik("ORVIK", "ReceiveSMSCommand1", "*\tmailto:@@SMSPREFIX@@");
  SetQuib("QUIB", "SMSDomainName", "sms.example");
  Drop("00000001.in", "Sender=447700\r\nPhoneNumber=1234\r\nData=joe@example.com hello\r\n");
  Drop("00000002.in", "Sender=447700\r\nPhoneNumber=1234\r\nData=nobody hello\r\n");
  EXPECT_EQ(Pass(), 2);
  // The From address is the sender's number at QUIB's SMSDomainName.
  std::string mail = OnlyFile(pradlo::GetProgramDataDirectory() + "QUIBOUT/", ".RFC");
  EXPECT_NE(mail.find("From: 447700@sms.example\r\nTo: joe@example.com\r\nSubject: SMS\r\n"),
            std::string::npos)
      << mail;
  EXPECT_TRUE(mail.ends_with("\r\n\r\nhello\r\n")) << mail;
  std::string reply = OnlyFile(QueueRoot(), ".req");
  EXPECT_NE(reply.find("Data=Invalid e-mail recipient: nobody.  Please specify"), std::string::npos)
      << reply;
}

}  // namespace
}  // namespace gw
