// E-mail to SMS: the text from the template, the coding, the segments and
// their headers, and the request files in the gateway's relay queue.
#include "relay/mail/mail_to_sms.h"

#include <gtest/gtest.h>

#include "common/text/gsm7.h"
#include "platform/file.h"
#include "relay/core/directories.h"
#include "relay/core/relay_test_dir.h"

namespace relay {
namespace {

std::string Value(const std::string& file, const std::string& key) {
  const size_t at = file.find("\r\n" + key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t begin = at + key.size() + 3;
  return file.substr(begin, file.find("\r\n", begin) - begin);
}

ComposedText Text(std::string body) {
  ComposedText text;
  text.from_line = "Ann <ann@ext.test>";
  text.subject_line = "Hi";
  text.texts = {std::move(body)};
  return text;
}

TEST(MailToSmsTest, TextCodingAndSegments) {
  RouterEnvelope env;
  env.from = "ann@ext.test";
  env.auth_user = "carol";
  MailToSmsSettings settings;
  // Default template: the CRLF between lines becomes one blank, and the trailing CRLF is trimmed
  // away.
  EXPECT_EQ(MailSmsText(Text("line one\r\nline two\r\n"), settings), "ann@ext.test /Hi /line one line two");
  settings.text_template = "@@FromName@@: @@Text@@\\n--";
  // The escaped "\n" in the template becomes a real LF after filling, and the blank line plus
  // indent before "b" collapses into one blank.
  EXPECT_EQ(MailSmsText(Text("a\r\n\r\n  b"), settings), "Ann: a b\n--");
  settings.text_only = true;
  EXPECT_EQ(MailSmsText(Text("just this"), settings), "just this");
  settings = {};

  // 35 GSM characters fit one message, so the file has no UDH and Binary 0. There is no Sender
  // line because sender_override is empty.
  std::vector<std::string> files = MailSmsFiles("ann@ext.test /Hi /line one line two", "447700900009", env, settings, 7);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0],
            "[SMS]\r\nSubmittedBy=SMTP sender ann@ext.test to 447700900009\r\nSubmitUser=carol\r\n"
            "PhoneNumber=447700900009\r\nData=ann@ext.test /Hi /line one line two\r\npid=0\r\ndcs=0\r\nBinary=0\r\n");

  const std::string long_text(200, 'x');
  settings.per_email = 1;
  // One segment allowed: 200 septets are cut to the 160 of a single message.
  files = MailSmsFiles(long_text, "1", env, settings, 7);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Value(files[0], "Data"), std::string(160, 'x'));

  settings.per_email = 3;
  // Three segments allowed, and 200 septets need two: 153 and 47. The UDH comes before Data and
  // carries reference 0x2A.
  files = MailSmsFiles(long_text, "1", env, settings, 0x2A);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_LT(files[0].find("UDH=0500032A0201"), files[0].find("Data="));
  EXPECT_EQ(Value(files[1], "UDH"), "0500032A0202");
  EXPECT_EQ(common::UnpackSeptets(Value(files[0], "Data"), 1000, 6).size(), 153u);
  EXPECT_EQ(common::UnpackSeptets(Value(files[1], "Data"), 1000, 6).size(), 47u);
  EXPECT_EQ(Value(files[1], "Binary"), "1");

  // An escape pair is never split between segments.
  std::string euros(152, 'x');
  euros += "\xE2\x82\xAC" + std::string(10, 'y');
  files = MailSmsFiles(euros, "1", env, settings, 1);
  ASSERT_EQ(files.size(), 2u);
  // A 153-septet first segment would split the euro's escape pair, so it stops at 152 and the pair
  // moves whole to the second segment.
  EXPECT_EQ(common::UnpackSeptets(Value(files[0], "Data"), 1000, 6).size(), 152u);

  settings.per_email = 2;
  settings.send_long_as_is = true;
  // The limit is 2 × 153 = 306, so all 300 septets go out as one file because of send_long_as_is.
  files = MailSmsFiles(std::string(300, 'z'), "1", env, settings, 1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Value(files[0], "Data"), std::string(300, 'z'));
  settings = {};

  // "Ж" forces UCS-2. Four code units fit one message and are written as hex with dcs 08 and
  // Binary 1.
  files = MailSmsFiles("\xD0\x96 hi", "1", env, settings, 1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Value(files[0], "Data"), "0416002000680069");
  EXPECT_EQ(Value(files[0], "dcs"), "08");
  EXPECT_EQ(Value(files[0], "Binary"), "1");
  settings.per_email = 2;
  // 101 code units exceed 70, so with two segments allowed the UCS-2 UDH follows Data.
  files = MailSmsFiles("\xD0\x96" + std::string(100, 'u'), "1", env, settings, 5);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_GT(files[0].find("UDH=050003050201"), files[0].find("Data="));
}

class MailToSmsFilesTest : public test::DataDirTest {};

// Two recipients with two segments each should leave four SAR files. Without an account user, each
// file carries the default SubmitUser.
TEST_F(MailToSmsFilesTest, FilesInTheRelayQueue) {
  RouterEnvelope env;
  env.from = "ann@ext.test";
  env.client_address = "127.0.0.1";
  env.sms_recipients = {"447700900009", "447700900010"};
  MailToSmsSettings settings;
  settings.per_email = 3;
  SendMailAsSms(env, Text(std::string(200, 'q')), settings);
  std::vector<plat::DirEntry> entries;
  ASSERT_TRUE(plat::ScanDirectory(GetGatewayQueueDirectory(""), "*", entries));
  EXPECT_EQ(entries.size(), 4u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.name.rfind("SAR-4477009000", 0), 0u) << e.name;
    std::string text;
    ASSERT_TRUE(plat::ReadWholeFile(GetGatewayQueueDirectory("") + e.name, text));
    EXPECT_NE(text.find("SubmitUser=localsystem-quib\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace relay
