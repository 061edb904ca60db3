/*
 * Checks the line builders against exact strings at a fixed time, then, in the ServicesTest
 * environment, checks that the log calls write today's files and that the disable settings and the
 * "localsystem" account leave no file behind. Expected lines start from kHead, so each case spells
 * out only the fields after the head.
 */
#include "gateway/core/message_logs.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "gateway/core/services_test_env.h"

namespace gw {
namespace {

using test::ServicesTest;

// kHead is the head text expected for kAt; only that text enters the expected strings.
const plat::LocalTime kAt{2024, 1, 2, 3, 4, 5, 0, 2, 2};
constexpr const char* kHead = "2024-01-02 03:04:05";

std::string Line(const std::string& rest) { return kHead + rest + "\r\n"; }

TEST(MessageLogLineTest, OutboundLinesCarryDetailsInOrder) {
  // PID 0x41 shows as PID=41, the empty header adds no item and the CR LF in the content must come
  // out escaped.
  SmsDetails text{false, 0x41, 0, "", "hi\r\nthere"};
  // Items follow a fixed order, SubmitUser, Sender, SMSCMsgId, whatever the order of the
  // arguments.
  EXPECT_EQ(FormatSmsOutLine(kAt, "A1.REQ", "rec", "4477", "OK -- SMPP - h:1", text, "bob", "xyz",
                             "555", false),
            Line(",A1.REQ,rec,4477,OK -- SMPP - h:1,SubmitUser=bob;Sender=555;SMSCMsgId=xyz;"
                 "PID=41;Text=\"hi\\r\\nthere\""));
  // With details excluded, PID and Text go but SubmitUser stays; the empty id and sender add
  // nothing.
  EXPECT_EQ(FormatSmsOutLine(kAt, "A1.REQ", "rec", "4477", "OK", text, "bob", "", "", true),
            Line(",A1.REQ,rec,4477,OK,SubmitUser=bob"));
  EXPECT_EQ(FormatSmsOutLine(kAt, "System", "", "SMPP - h:1", "SMPP Failure -- line\r\nbreak",
                             SmsDetails{}, "", "", "", false),
            Line(",System,,SMPP - h:1,SMPP Failure -- line\\r\\nbreak"));
}

TEST(MessageLogLineTest, BinaryContentIsShownAsTextWhenItIsText) {
  struct Case {
    SmsDetails details;
    const char* items;
  } cases[] = {
      {{true, 0, 8, "", "00480069"}, ",DCS=8;Text=\"Hi\""},                // UCS-2
      {{true, 0, 0, "", "C834"}, ",Text=\"Hi\""},                         // GSM 7-bit
      {{true, 0, 4, "050003010201", "0102"}, ",Binary=1;DCS=4;UDH=050003010201;Data=0102"},
      {{false, 0, 0, "", ""}, ""},
  };
  // Each case is a whole item list: decoded UCS-2 keeps DCS=8 without Binary=1, a zero DCS adds no
  // DCS item, undecoded data stays hex with Binary=1, and empty plain content adds nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSmsOutLine(kAt, "f", "", "r", "s", c.details, "", "", "", false),
              Line(std::string(",f,,r,s") + c.items));
  }
}

TEST(MessageLogLineTest, InboundKeepsRecipientAndReceiptIdsWithoutDetails) {
  SmsDetails details{true, 0, 4, "", "FF"};
  EXPECT_EQ(FormatSmsInLine(kAt, "4477", "SMPP - h:1", "555", details, "id1", "id0", false),
            Line(",4477,SMPP - h:1,Binary=1;DCS=4;Data=FF;Recip=555;SMSCReceiptMsgId=id1;"
                 "SMSCReceiptMsgIdOrig=id0"));
  // Excluding details drops the Binary, DCS and Data items, yet Recip and the receipt id stay; the
  // empty connection still leaves its comma.
  EXPECT_EQ(FormatSmsInLine(kAt, "4477", "", "555", details, "id1", "", true),
            Line(",4477,,Recip=555;SMSCReceiptMsgId=id1"));
  EXPECT_EQ(FormatSmsWebLine(kAt, "a", "b", "c", "d"), Line(",a,b,c,d"));
}

TEST(MessageLogLineTest, AccountLinesEscapeTextAndStayWithinTheirBound) {
  EXPECT_EQ(FormatUserSmsLine(kAt, "bob", "SMSSubmit", "4477", "127.0.0.1", "ID1", "Text",
                              SmsDetails{false, 0, 0, "", "a\r\nb"}, "555", false),
            Line(",bob,SMSSubmit,4477,127.0.0.1,ID1,Text,Sender=555;Text=a\\r\\nb"));
  // 5,000 characters must come back as exactly 2,047 bytes ending in CR LF.
  std::string long_text(5000, 'x');
  std::string line = FormatUserSmsLine(kAt, "bob", "SMSSubmit", "4477", "", "", "",
                                       SmsDetails{false, 0, 0, "", long_text}, "", false);
  EXPECT_EQ(line.size(), 2047u);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

class MessageLogFileTest : public ServicesTest {
 protected:
  std::string Today(const char* prefix) {
    plat::LocalTime now = plat::GetLocalTime();
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d%02d%02d.LOG", prefix, now.year, now.month, now.day);
    return name;
  }
};

TEST_F(MessageLogFileTest, LinesGoToTodaysFiles) {
  // Only SMSOUT is opened here; SMSIN and SMSWEB must appear from their first line alone.
  ASSERT_TRUE(OpenSmsOutLog());
  LogSmsOut("A.REQ", "", "4477", "OK -- x", SmsDetails{}, "", "", "");
  LogSmsOut("B.REQ", "", "4478", "OK -- x", SmsDetails{}, "", "", "");
  LogSmsIn("4477", "x", "", SmsDetails{}, "", "");
  LogSmsWeb("a", "b", "c", "d");
  LogUserSms("bob", "SMSSubmit", "4477", "", "", "", SmsDetails{}, "");
  LogUserSms("bob", "SMSSubmit", "4478", "", "", "", SmsDetails{}, "");
  // The mixed-case LocalSystem account must be skipped, which the missing USERS directory below
  // confirms.
  LogUserSms("LocalSystem", "SMSSubmit", "4477", "", "", "", SmsDetails{}, "");
  CloseSmsOutLog();

  std::string out = ReadFile(Path(Today("SMSOUT-")));
  EXPECT_NE(out.find(",A.REQ,,4477,OK -- x\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(",B.REQ,,4478,OK -- x\r\n"), std::string::npos) << out;
  EXPECT_NE(ReadFile(Path(Today("SMSIN-"))).find(",4477,x\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(Path(Today("SMSWEB-"))).find(",a,b,c,d\r\n"), std::string::npos);
  std::string user = ReadFile(Path("USERS/bob/" + Today("SMS-")));
  // Empty client, message id and target leave three trailing commas.
  EXPECT_NE(user.find(",bob,SMSSubmit,4478,,,\r\n"), std::string::npos) << user;
  EXPECT_FALSE(Exists(Path("USERS/LocalSystem")));
}

TEST_F(MessageLogFileTest, DisabledLogsWriteNothing) {
  GlobalSettings settings;
  settings.DisableOutLog = settings.DisableInLog = true;
  settings.DisableWebLog = settings.DisableUserLog = true;
  SetSettings(settings);
  LogSmsOut("A.REQ", "", "4477", "OK", SmsDetails{}, "", "", "");
  LogSmsIn("4477", "x", "", SmsDetails{}, "", "");
  LogSmsWeb("a", "b", "c", "d");
  LogUserSms("bob", "SMSSubmit", "4477", "", "", "", SmsDetails{}, "");
  // With every log disabled, none of the three daily files or the account directory may exist.
  EXPECT_FALSE(Exists(Path(Today("SMSOUT-"))));
  EXPECT_FALSE(Exists(Path(Today("SMSIN-"))));
  EXPECT_FALSE(Exists(Path(Today("SMSWEB-"))));
  EXPECT_FALSE(Exists(Path("USERS/bob")));
}

}  // namespace
}  // namespace gw
