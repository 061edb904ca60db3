// Error status files, error copies, send limits and modem message ids.
#include "gateway/message/connection_status.h"

#include <gtest/gtest.h>

#include <string>

#include "common/queue/queue_file_claim.h"
#include "gateway/message/queue_test_env.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

using test::QueueTest;

class ConnectionStatusTest : public QueueTest {};

TEST_F(ConnectionStatusTest, ErrorStatusFileHoldsTheLastFailureOnly) {
  // Each ":" in the connection name becomes "-" in the file name, so "SMPP - host:2775" gives
  // "SMPP - host-2775.ERR" in the private data directory.
  std::string path = ConnectionErrorFilePath("SMPP - host:2775");
  EXPECT_EQ(path, pradlo::GetPrivateDataDirectory() + "SMPP - host-2775.ERR");
  // No status file has been written yet, and a missing file reads as not in error.
  EXPECT_TRUE(ReadRouteErrorState("SMPP - host:2775"));
  WriteErrorStatusFile("SMPP - host:2775", "Unable to connect to SMSC at host:2775");
  // The second write replaces the first whole: only "Login refused" is left, with no line end and
  // no tail of the longer first text.
  WriteErrorStatusFile("SMPP - host:2775", "Login refused");
  EXPECT_EQ(ReadFile(path), "Login refused");
  EXPECT_FALSE(ReadRouteErrorState("SMPP - host:2775"));
  // An empty text deletes the file instead of leaving an empty one.
  WriteErrorStatusFile("SMPP - host:2775", "");
  EXPECT_FALSE(Exists(path));
  // An empty file is not the same as a missing one, but the check reads both the same way.
  WriteFile(path, "");
  EXPECT_TRUE(ReadRouteErrorState("SMPP - host:2775"));  // empty: not in error
}

TEST_F(ConnectionStatusTest, ErrorCopiesFollowErrorQRetainDays) {
  EXPECT_EQ(ErrorCopyPath("/q/A1B2.REQ"), "/q/A1B2.ERR");
  // Only the file name's extension counts, so the dot in the directory "/q.d/" is passed over and
  // ".ERR" is appended.
  EXPECT_EQ(ErrorCopyPath("/q.d/NOEXT"), "/q.d/NOEXT.ERR");
  std::string path = root() + "Q/A1B2.REQ";
  WriteFile(path, "[SMS]\r\nPhoneNumber=1\r\n");
  // An older, longer copy of the same name is replaced whole.
  WriteFile(root() + "Q/A1B2.ERR", std::string(200, 'x'));
  plat::File file;
  ASSERT_EQ(common::ClaimQueueFile(path, file), common::ClaimResult::Claimed);
  struct Case {
    const char* days;
    bool copied;
  } cases[] = {{"", true}, {"7", true}, {"07", true}, {"0", false}, {"00", false}};
  for (const Case& c : cases) {
    SetOrvik("ORVIK", "ErrorQRetainDays", c.days);
    // Each case starts with no copy, so Exists shows only what this call did.
    std::remove((root() + "Q/A1B2.ERR").c_str());
    // In the empty case an older 200-byte copy is put back first, so the test checks that the copy
    // is cut to the 22 bytes written.
    if (c.days[0] == '\0') WriteFile(root() + "Q/A1B2.ERR", std::string(200, 'x'));
    EXPECT_EQ(SaveErrorCopy(file, path), c.copied) << c.days;
    EXPECT_EQ(Exists(root() + "Q/A1B2.ERR"), c.copied) << c.days;
    if (c.copied) {
      EXPECT_EQ(ReadFile(root() + "Q/A1B2.ERR"), "[SMS]\r\nPhoneNumber=1\r\n");
    }
  }
}

TEST(SMSCSendLimit, IntervalsBetweenSubmissions) {
  struct Case {
    const char* text;
    uint32_t ms;
  } cases[] = {{"10", 100}, {"1/5", 5000}, {"3/2", 666}, {"3 /2", 666}, {"5/0", 200},
               {"abc", 0},  {"0/10", 0},   {"", 0},      {" 5", 0}};
  // "3/2" gives 2 * 1000 / 3 = 666 by integer division; "5/0" takes s as 1, giving 1000 / 5 = 200;
  // a blank before "/" as in "3 /2" is accepted, but " 5" gives 0 because the text must begin with
  // a digit.
  for (const Case& c : cases) EXPECT_EQ(ParseSMSCSendLimit(c.text), c.ms) << c.text;
}

TEST_F(ConnectionStatusTest, ModemMessageIdsAreKeyedByReferenceAndRecipient) {
  // 17 is "11" as two hex digits, and only the recipient's last 8 characters, "00900123", follow
  // the dash.
  EXPECT_EQ(ModemMessageIdKey(17, "+447700900123"), "11-00900123");
  EXPECT_EQ(ModemMessageIdKey(255, "123"), "FF-123");
  EXPECT_EQ(ModemMessageIdKey("abc", "+447700900123"), "abc-00900123");
  // A missing "+CMGS:", or a reference of 0 or 256 (outside 1 to 255), stores nothing.
  EXPECT_FALSE(AddModemMessageId("COM1", "OK", "A.REQ", "u", "s", "+447700900123"));
  EXPECT_FALSE(AddModemMessageId("COM1", "+CMGS: 0\r\nOK", "A.REQ", "u", "s", "1"));
  EXPECT_FALSE(AddModemMessageId("COM1", "+CMGS: 256", "A.REQ", "u", "s", "1"));
  // Line ends around the answer and extra blanks after "+CMGS:" are passed over, and 17 is read.
  ASSERT_TRUE(AddModemMessageId("COM1", "\r\n+CMGS:  17\r\nOK\r\n", "A1B2.REQ", "alice", "12345",
                                "+447700900123"));
  pradlo::MessageIdTexts texts;
  ASSERT_TRUE(pradlo::SMSCMessageIdGet("COM1", "11-00900123", texts));
  EXPECT_EQ(texts.text1, "A1B2");
  std::string user, sender, recipient;
  // The given recipient differs in its leading digits but shares the last 8 characters, so the key
  // matches, and the recipient that was stored is the one returned.
  EXPECT_TRUE(GetModemMessageId("COM1", "", 17, user, sender, recipient, "4407700900123"));
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(sender, "12345");
  EXPECT_EQ(recipient, "+447700900123");
  EXPECT_FALSE(GetModemMessageId("COM1", "", 18, user, sender, recipient, "+447700900123"));
  // Entries are kept per connection: the same key under COM2 is not found.
  EXPECT_FALSE(GetModemMessageId("COM2", "", 17, user, sender, recipient, "+447700900123"));
}

}  // namespace
}  // namespace gw
