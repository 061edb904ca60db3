// The queue message file loader.
#include "gateway/message/queue_file.h"

#include <gtest/gtest.h>

#include <string>

#include "common/queue/queue_file_claim.h"
#include "gateway/message/queue_test_env.h"

namespace gw {
namespace {

using test::QueueTest;

SmsMessage Parse(const std::string& content) {
  SmsMessage record;
  ParseSMSMessage(content, record);
  return record;
}

// The variants must load the same fields as the canonical file. Header and key names match in any
// case, and leading blanks and empty lines are skipped. A lone CR, a lone LF or CR LF each end a
// line, and sections may come in any order. Lines outside the [SMS] or [SMS-IN] section are
// ignored, such as "junk" or the PhoneNumber=1 under [Other].
TEST(ParseSMSMessage, HandWrittenFilesLoadLikeCanonicalOnes) {
  const std::string canonical =
      "[SMS]\r\nPhoneNumber=447700900123\r\nSender=ABC  \r\nData=Hi\\r\\nthere\r\n"
      "UDH=050003A10201\r\npid=7F\r\ndcs=F5\r\nBinary=0\r\nSubmitUser=alice\r\n"
      "[ErrorDetail]\r\nRetryCount=3\r\nLastRetryTime=20240102030405\r\n"
      "LastErrorInfo=x -- y\r\n";
  const std::string variants[] = {
      // Lower-case header and keys, LF-only lines.
      "[sms]\nphonenumber=447700900123\nsender=ABC  \ndata=Hi\\r\\nthere\n"
      "udh=050003A10201\nPID=7f\nDCS=f5\nbinary=0\nsubmituser=alice\n"
      "[errordetail]\nretrycount=3\nlastretrytime=20240102030405\n",
      // [ErrorDetail] before the message, blanks and empty lines around.
      "\r\n  [ErrorDetail]\r\n\tRetryCount=3\r\nLastRetryTime=20240102030405\r\n\r\n"
      "[SMS]\r\n  PhoneNumber=447700900123\r\nSender=ABC  \r\nData=Hi\\r\\nthere\r\n"
      "UDH=050003A10201\r\npid=7F\r\ndcs=F5\r\nBinary=0\r\nSubmitUser=alice\r\n",
      // Lone CRs, unknown keys and sections, a header of a received message.
      "junk\r[Other]\rPhoneNumber=1\r[SMS-IN]\rPhoneNumber=447700900123\rSender=ABC  \r"
      "SMSCRouteInfo=x\rData=Hi\\r\\nthere\rUDH=050003A10201\rpid=7F\rdcs=F5\rSubmitUser=alice\r"
      "[ErrorDetail]\rRetryCount=3\rLastRetryTime=20240102030405\r",
  };
  SmsMessage expected = Parse(canonical);
  EXPECT_EQ(expected.PhoneNumber, "447700900123");
  // Trailing blanks of a value are kept: "ABC  " loads with both spaces.
  EXPECT_EQ(expected.Sender, "ABC  ");
  // The escaped "\r\n" written in the file's Data text loads as a real CR LF.
  EXPECT_EQ(expected.Data, "Hi\r\nthere");
  // pid and dcs are read as hexadecimal, so "7F" and "7f" both load as 0x7F.
  EXPECT_EQ(expected.PID, 0x7F);
  EXPECT_EQ(expected.DCS, 0xF5);
  EXPECT_EQ(expected.RetryCount, 3);
  // The 14 digits 20240102030405 split as year 2024, month 1, day 2, then 03:04:05.
  EXPECT_EQ(expected.LastRetryTime, (QueueTime{2024, 1, 2, 3, 4, 5}));
  for (const std::string& variant : variants) {
    SmsMessage r = Parse(variant);
    EXPECT_EQ(r.PhoneNumber, expected.PhoneNumber) << variant;
    EXPECT_EQ(r.Sender, expected.Sender) << variant;
    EXPECT_EQ(r.Data, expected.Data) << variant;
    EXPECT_EQ(r.UDH, expected.UDH) << variant;
    EXPECT_EQ(r.SubmitUser, expected.SubmitUser) << variant;
    EXPECT_EQ(r.PID, expected.PID) << variant;
    EXPECT_EQ(r.DCS, expected.DCS) << variant;
    EXPECT_EQ(r.RetryCount, expected.RetryCount) << variant;
    EXPECT_EQ(r.LastRetryTime, expected.LastRetryTime) << variant;
  }
}

// The limits are those of queue_file.h: 149 bytes for PhoneNumber, 8191 for Data and 99 for
// ServiceType. A longer value is cut to its limit, not rejected.
TEST(ParseSMSMessage, ValuesAtAndPastTheirLimits) {
  std::string phone(149, '1');
  SmsMessage at = Parse("[SMS]\r\nPhoneNumber=" + phone + "\r\nData=" +
                              std::string(8191, 'a') + "\r\n");
  EXPECT_EQ(at.PhoneNumber, phone);
  EXPECT_EQ(at.Data.size(), 8191u);

  SmsMessage past = Parse("[SMS]\r\nPhoneNumber=" + phone + "99\r\nData=" +
                                std::string(9000, 'a') + "\r\nServiceType=" +
                                std::string(120, 's') + "\r\n");
  EXPECT_EQ(past.PhoneNumber, phone);
  EXPECT_EQ(past.Data, std::string(8191, 'a'));
  EXPECT_EQ(past.ServiceType.size(), 99u);

  // A two-byte character across the limit goes whole, not half.
  SmsMessage utf8 = Parse("[SMS]\r\nData=" + std::string(8190, 'a') + "\xC3\xA9xyz\r\n");
  // 8190 'a' plus the two bytes of the character would make 8192, one past 8191. So the whole
  // character and all after it are dropped, rather than keeping its lead byte alone.
  EXPECT_EQ(utf8.Data, std::string(8190, 'a'));
}

// Each true flag key ORs in its bit: 0x24 | 0x02 = 0x26 and 0x14 | 0x01 | 0x40 = 0x55. Yes, 1,
// TRUE, on, y and Y all count as true. In the last case a later "No" does not clear a bit already
// set.
TEST(ParseSMSMessage, FlagsAddTheirBitsAndTheLastTextWins) {
  struct Case {
    const char* lines;
    uint32_t flags;
  } cases[] = {
      {"ReceiptDelivered=Yes", 0x0C},
      {"ReceiptFailed=1\r\nReceiptRequested=TRUE", 0x26},
      {"ReceiptRequested=No", 0},
      {"ReceiptIntransit=on\r\nReplyRequested=y\r\nNonDelReceiptRequested=Y", 0x55},
      {"ReceiptRequested=Yes\r\nReceiptRequested=No", 0x02},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(std::string("[SMS]\r\n") + c.lines + "\r\n").MessageFlags, c.flags) << c.lines;
  }
  // For a text key repeated in the file, its last value is kept.
  SmsMessage r = Parse("[SMS]\r\nPhoneNumber=1\r\nPhoneNumber=2\r\nBinary=1\r\n");
  EXPECT_EQ(r.PhoneNumber, "2");
  EXPECT_TRUE(r.Binary);
}

// A file with no message section still loads without failing. RetryCount from an [ErrorDetail]
// section is read even when the message section is missing.
TEST(ParseSMSMessage, EmptyAndHeaderlessFilesLoadEmpty) {
  SmsMessage empty = Parse("");
  EXPECT_TRUE(empty.PhoneNumber.empty());
  EXPECT_EQ(empty.RetryCount, 0);
  EXPECT_TRUE(empty.LastRetryTime.IsZero());

  SmsMessage headerless = Parse("PhoneNumber=1\r\n[ErrorDetail]\r\nRetryCount=2\r\n");
  EXPECT_TRUE(headerless.PhoneNumber.empty());
  EXPECT_EQ(headerless.RetryCount, 2);

  // A NUL ends the content.
  SmsMessage nul = Parse(std::string("[SMS]\r\nPhoneNumber=1\r\n\0Sender=2\r\n", 34));
  // The Sender line after the NUL byte is never parsed.
  EXPECT_EQ(nul.PhoneNumber, "1");
  EXPECT_TRUE(nul.Sender.empty());
}

// A CR or an LF alone ends the line, and empty text gives 0.
TEST(CutLine, EndsAtTheFirstLineBreak) {
  EXPECT_EQ(CutLine("abc\r\ndef"), 3u);
  EXPECT_EQ(CutLine("abc\ndef"), 3u);
  EXPECT_EQ(CutLine("abc"), 3u);
  EXPECT_EQ(CutLine(""), 0u);
}

class LoadSMSMessageTest : public QueueTest {};

// RouteName is read from the RouteName key of the ORVIK.INI section "Modem - <ModemName>". With no
// such section, as for COM4 or a name of another connection kind, RouteName is the ModemName
// itself.
TEST_F(LoadSMSMessageTest, RouteNameComesFromTheConnectionSection) {
  SetOrvik("Modem - COM3", "RouteName", "Mobiles");
  EXPECT_EQ(Parse("[SMS]\r\nModemName=COM3\r\n").RouteName, "Mobiles");
  EXPECT_EQ(Parse("[SMS]\r\nModemName=COM4\r\n").RouteName, "COM4");
  EXPECT_EQ(Parse("[SMS]\r\nModemName=SMPP - h:1\r\n").RouteName, "SMPP - h:1");
}

TEST_F(LoadSMSMessageTest, ReadsAClaimedFileAndReportsAFileItCannotRead) {
  std::string path = root() + "A.REQ";
  WriteFile(path, "[SMS]\r\nPhoneNumber=123\r\n");
  plat::File file;
  // LoadSMSMessage only reads through the handle it is given, so the test claims the file first,
  // as callers must.
  ASSERT_EQ(common::ClaimQueueFile(path, file), common::ClaimResult::Claimed);
  SmsMessage record;
  record.Sender = "left over";
  EXPECT_TRUE(LoadSMSMessage(file, record));
  EXPECT_EQ(record.PhoneNumber, "123");
  // Loading clears the record before filling it, so the left-over Sender is gone.
  EXPECT_TRUE(record.Sender.empty());

  plat::File closed;
  // A File that was never opened fails the read and gets the error markers instead of a message.
  EXPECT_FALSE(LoadSMSMessage(closed, record));
  EXPECT_EQ(record.PhoneNumber, kLoadErrorPhoneNumber);
  EXPECT_EQ(record.SMSCRoute, kLoadErrorRoute);
}

}  // namespace
}  // namespace gw
