// Tests of 2-way commands: the table's forms, the choice of an entry, the
// substitution into URLs, mail addresses and program arguments, and the
// mail file.
#include <gtest/gtest.h>

#include "gateway/inbound/inbound_test_env.h"
#include "gateway/inbound/two_way.h"
#include "gateway/inbound/two_way_run.h"

namespace gw {
namespace {

// Tab-separated form: the pattern, then the command (which may hold spaces), then "Yes" to capture
// the answer, then the recipient list. A single line without TABs is split at spaces instead.
TEST(ParseTwoWayEntryTest, TabAndSpaceSeparatedForms) {
  TwoWayEntry e;
  ASSERT_TRUE(ParseTwoWayEntry("help\thttp://h/x?a=1 2\tYes\t1234,55*", e));
  EXPECT_EQ(e.pattern, "help");
  EXPECT_EQ(e.command, "http://h/x?a=1 2");
  EXPECT_TRUE(e.capture);
  EXPECT_EQ(e.recipients, "1234,55*");

  ASSERT_TRUE(ParseTwoWayEntry("help http://h/x Yes", e));
  EXPECT_EQ(e.pattern, "help");
  EXPECT_EQ(e.command, "http://h/x");
  EXPECT_TRUE(e.capture);

  ASSERT_TRUE(ParseTwoWayEntry("help\t/bin/echo a b", e));  // one TAB: the last space splits
  EXPECT_EQ(e.command, "/bin/echo a");
  EXPECT_FALSE(e.capture);

  // A line with only a pattern and no command is rejected.
  EXPECT_FALSE(ParseTwoWayEntry("lonely", e));
}

// Each case gives the table, the keyword and the receiving number. The expected value is the index
// of the chosen entry, or -1 when none fits.
TEST(ChooseTwoWayEntryTest, ScoresAndRecipientLists) {
  auto entry = [](const char* pattern, const char* recipients = "") {
    return TwoWayEntry{pattern, "cmd", false, recipients};
  };
  struct Case {
    const char* what;
    std::vector<TwoWayEntry> entries;
    const char* keyword;
    const char* recipient;
    int expected;
  };
  // Taken together, these cases show the rules. An exact keyword beats a wildcard in either order.
  // Case is ignored. A tie keeps the lower index. Any entry restricted to this recipient wins over
  // every unrestricted entry, even an exact one. A list of "*" counts as unrestricted.
  const Case cases[] = {
      {"exact beats wildcard wherever it stands", {entry("he*"), entry("help")}, "help", "1", 1},
      {"exact keyword ignores case", {entry("HELP"), entry("hel*")}, "help", "1", 0},
      {"equal scores keep the earlier", {entry("help*"), entry("help")}, "help", "1", 0},
      {"restricted entry outranks a better unrestricted one",
       {entry("help"), entry("h*", "1234")}, "help", "1234", 1},
      {"restricted entry for another recipient does not count",
       {entry("help"), entry("h*", "1234")}, "help", "999", 0},
      {"star list is unrestricted", {entry("help", "*"), entry("h*")}, "help", "9", 0},
      {"no match", {entry("stop")}, "help", "1", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseTwoWayEntry(c.entries, c.keyword, c.recipient), c.expected) << c.what;
  }
}

// Spaces and TABs separate arguments and runs of them collapse. Quotes group text and are dropped,
// and quoted text joins the text next to it ("c\"d e\"" gives "cd e"). An empty pair of quotes
// still yields an empty argument.
TEST(SplitCommandLineTest, BlanksSeparateQuotesGroup) {
  EXPECT_EQ(SplitCommandLine("  /bin/prog  \"a b\"\tc\"d e\" \"\""),
            (std::vector<std::string>{"/bin/prog", "a b", "cd e", ""}));
}

class GetProgramToExecuteTest : public test::InboundTest {
 protected:
  // Fixed fields for the placeholders. The sender holds "+" and a space, so URL escaping shows in
  // the results.
  TwoWayMessage Message(const std::string& text) {
    TwoWayMessage m;
    m.sender = "+44 7700";
    m.recipient = "1234";
    m.text = text;
    m.file_name = "0000ABCD.in";
    m.receipt_message_id = "Q1";
    m.date = "20240131";
    m.time = "235959";
    return m;
  }
};

TEST_F(GetProgramToExecuteTest, UrlValuesAreEscapedAndInsertedOnce) {
  // @@SMSPREFIX@@ takes the first word and @@SMS@@ the words after the blanks.
  // @@RECEIPTMESSAGEID@@ gains ".req", and @@MESSAGEID@@ is the inbound file name.
  SetOrvik("ORVIK", "ReceiveSMSCommand1",
           "bal*\thttp://127.0.0.1:1/q?f=@@SENDER@@&s=@@SMS@@&k=@@SMSPREFIX@@&id=@@RECEIPTMESSAGEID@@"
           "&d=@@MSGDATE@@@@MSGTIME@@&m=@@MESSAGEID@@\tYes");
  TwoWayCommand command;
  ASSERT_TRUE(GetProgramToExecute(Message("balance  a&b @@SENDER@@"), command));
  EXPECT_EQ(command.kind, TwoWayKind::Url);
  EXPECT_TRUE(command.capture);
  // Values are %XX-escaped ("+" to %2B, " " to %20, "&" to %26). The "@@SENDER@@" written inside
  // the message stays literal, so inserted text is never substituted a second time.
  EXPECT_EQ(command.command,
            "http://127.0.0.1:1/q?f=%2B44%207700&s=a%26b%20@@SENDER@@&k=balance&id=Q1.req"
            "&d=20240131235959&m=0000ABCD.in");
  // The log shows whom and which command, never the words.
  EXPECT_EQ(command.shown,
            "http://127.0.0.1:1/q?f=%2B44%207700&s=****&k=****&id=Q1.req"
            "&d=20240131235959&m=0000ABCD.in");
}

// Only options named in [SMPPOptions] are passed on. The message's prefix is matched regardless of
// case, and the name is written back as "SMPPOption_". Unknown items and an item with an empty
// name are dropped. The value is escaped and masked in the shown form.
TEST_F(GetProgramToExecuteTest, KnownSmppOptionsFollowTheUrl) {
  SetOrvik("SMPPOptions", "ussd_service_op", "0x0501");
  SetOrvik("ORVIK", "ReceiveSMSCommand1", "*\thttp://h/x?t=@@TEXT@@");
  TwoWayMessage m = Message("hi");
  m.smpp_options = "smppoption_ussd_service_op=02 a&b;SMPPOption_unknown=1;SMPPOption_";
  TwoWayCommand command;
  ASSERT_TRUE(GetProgramToExecute(m, command));
  EXPECT_EQ(command.command, "http://h/x?t=hi&SMPPOption_ussd_service_op=02%20a%26b");
  EXPECT_EQ(command.shown, "http://h/x?t=****&SMPPOption_ussd_service_op=****");
}

// A quoted argument stays one argument with substitution inside it. The message text becomes
// exactly one argument: its shell characters stay literal and its line break turns into a space.
TEST_F(GetProgramToExecuteTest, ProgramArgumentsAreSubstitutedOneByOne) {
  SetOrvik("ORVIK", "ReceiveSMSCommand1", "run\t/bin/echo \"from @@SENDER@@\" @@SMS@@\tYes");
  TwoWayCommand command;
  ASSERT_TRUE(GetProgramToExecute(Message("run x; rm -rf / $(reboot)\nmore"), command));
  EXPECT_EQ(command.kind, TwoWayKind::Program);
  EXPECT_EQ(command.argv, (std::vector<std::string>{"/bin/echo", "from +44 7700",
                                                    "x; rm -rf / $(reboot) more"}));
  EXPECT_EQ(command.shown, "/bin/echo from +44 7700 ****");
}

// A binary message is refused by a command without @@Binary@@. With the placeholder, it becomes
// "1" and the text keeps its hexadecimal form.
TEST_F(GetProgramToExecuteTest, BinaryMessagesNeedACommandThatTakesBinary) {
  SetOrvik("ORVIK", "ReceiveSMSCommand1", "*\thttp://h/x?t=@@TEXT@@");
  TwoWayMessage m = Message("0102");
  m.binary = true;
  TwoWayCommand command;
  EXPECT_FALSE(GetProgramToExecute(m, command));
  SetOrvik("ORVIK", "ReceiveSMSCommand1", "*\thttp://h/x?t=@@TEXT@@&b=@@Binary@@");
  ASSERT_TRUE(GetProgramToExecute(m, command));
  EXPECT_EQ(command.command, "http://h/x?t=0102&b=1");
  EXPECT_EQ(command.shown, "http://h/x?t=****&b=1");
}

TEST_F(GetProgramToExecuteTest, MailtoPrefixTakesTheAddressFromTheFirstWord) {
  // "*@*" picks messages holding an "@". The first word becomes the address and the rest becomes
  // mail_text.
  SetOrvik("ORVIK", "ReceiveSMSCommand1", "*@*\tmailto:@@SMSPREFIX@@");
  TwoWayCommand command;
  ASSERT_TRUE(GetProgramToExecute(Message("joe@example.com   hello"), command));
  EXPECT_EQ(command.kind, TwoWayKind::Mail);
  EXPECT_EQ(command.command, "mailto:joe@example.com");
  EXPECT_EQ(command.mail_text, "hello");
  // One address, and nothing of the word after it.
  const std::pair<const char*, const char*> cases[] = {
      {"a@b.test,c@d.test?bcc=e@f.test body", "mailto:a@b.test"},
      {"a@b.test;c@d.test body", "mailto:a@b.test"},
      {"a@b.test?cc=c@d.test body", "mailto:a@b.test"},
      {"a%2Cc@d.test body", "mailto:a%252Cc@d.test"},
  };
  for (const auto& [text, mailto] : cases) {
    ASSERT_TRUE(GetProgramToExecute(Message(text), command)) << text;
    EXPECT_EQ(command.command, mailto) << text;
    EXPECT_EQ(command.mail_text, "body") << text;
  }
}

// The From line uses the sender's part before "@" and the configured domain. The decoded space
// after "," becomes the continuation space of the next To line. CR LF in the subject is removed,
// so "Bcc:" stays inside the subject. The body's LF becomes CR LF, and the "body" parameter wins
// over the text argument.
TEST(FormatTwoWayMailTest, HeadersFromTheUrlWithoutLineBreaks) {
  std::string mail;
  std::string address;
  ASSERT_TRUE(FormatTwoWayMail(
      "mailto:a@x.org,%20b@y.org?cc=c@z.org&subject=Hi%0D%0ABcc:%20evil@e.org&body=l1%0Al2",
      "4477@ignored", "sms.example", "unused", mail, address));
  EXPECT_EQ(mail,
            "From: 4477@sms.example\r\n"
            "To: a@x.org,\r\n b@y.org\r\n"
            "Cc: c@z.org\r\n"
            "Subject: HiBcc: evil@e.org\r\n"
            "Content-type: text/plain; charset=\"utf-8\"\r\n\r\n"
            "l1\r\nl2\r\n");
  // With no "@" in the path there is no file, and the path comes back for the error reply.
  EXPECT_FALSE(FormatTwoWayMail("mailto:nobody", "1", "d", "t", mail, address));
  EXPECT_EQ(address, "nobody");
}

TEST(CopyReplySmppOptionsTest, CopiesListedItems) {
  // Names may be split by "," or ";" with spaces around them. The result follows the order of the
  // names, not of the message, and the unknown "zz" adds nothing.
  EXPECT_EQ(CopyReplySmppOptions("SMPPOption_a=1; SMPPOption_b=2; SMPPOption_c=3", "c, a;zz"),
            "SMPPOption_c=3;SMPPOption_a=1");
}

}  // namespace
}  // namespace gw
