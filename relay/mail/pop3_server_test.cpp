// The POP3 session over a small mailbox: logins (USER/PASS, APOP, unknown
// names, allowed addresses), the commands and their states, deletions only
// at QUIT, the rendering of received SMS and dot-stuffing.
#include "relay/mail/pop3_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/digest/md5.h"
#include "common/files/directory_tree.h"
#include "common/strings/dates.h"
#include "platform/file.h"
#include "relay/core/relay_test_dir.h"
#include "relay/mail/email_names.h"

namespace relay {
namespace {

class Pop3Test : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    sms_ = dir_ + "sq/";
    mms_ = dir_ + "mq/";
    plat::CreateDirectoryPath(sms_ + "00000001/");
    plat::CreateDirectoryPath(mms_);
    plat::WriteWholeFileAtomic(sms_ + "A.REQ", "[SMS]\r\nSender=447700900077\r\nPhoneNumber=447700900001\r\n"
                                                "Data=hello\\r\\n.dot\\r\\n.\\r\\nend\r\ndcs=0\r\n");
    plat::WriteWholeFileAtomic(sms_ + "00000001/B.REQ", "[SMS]\r\nSender=447700900078\r\nPhoneNumber=1\r\n"
                                                          "Data=0102FF\r\ndcs=F5\r\nBinary=1\r\n");
    plat::WriteWholeFileAtomic(sms_ + "SAR-x-1-2-1.req", "[SMS]\r\nData=part\r\n");
    plat::WriteWholeFileAtomic(mms_ + "C.RFC", "From: bob@remote.test\r\n\r\n.\r\nbody\n");
  }
  Pop3Config Config(std::string peer = "127.0.0.1") {
    Pop3Config c;
    c.mail_domain = "example.test";
    c.host_name = "relay.test";
    c.peer = peer;
    c.stamp = Pop3Stamp(0x1234ABCD, 0x5F000000, "relay.test");
    c.find_account = [](std::string_view name, Pop3Account& out) {
      if (name == "broken") return quibdll::Lookup::kFailed;
      if (name != "carol" && name != "Carol") return quibdll::Lookup::kNotFound;
      out = {"carol", "PassWord", true, "127.0.0.1"};
      return quibdll::Lookup::kFound;
    };
    c.sms_queue = [this](std::string_view) { return sms_; };
    c.mms_queue = [this](std::string_view) { return mms_; };
    c.recombine = [](const std::string&) {};
    return c;
  }
  std::string sms_, mms_;
};

TEST_F(Pop3Test, Logins) {
  bool ended = false;
  Pop3Session session(Config());
  // The greeting's stamp prints the two numbers given to Pop3Stamp as eight hex digits each,
  // joined by a dot, with the host name after "@".
  EXPECT_EQ(session.Greeting(), "+OK POP3 Server Ready <1234ABCD.5F000000@relay.test>\r\n");
  // Before login even STAT is refused, and USER answers an unknown name just as it answers a known
  // one; only the PASS fails, and that failure ends the session.
  EXPECT_EQ(session.Handle("STAT", ended), "-ERR Invalid Command\r\n");
  EXPECT_EQ(session.Handle("USER nobody", ended), "+OK Password Required\r\n");
  EXPECT_EQ(session.Handle("PASS PassWord", ended), "-ERR\r\n");
  EXPECT_TRUE(ended);

  Pop3Session wrong(Config());
  wrong.Handle("USER carol", ended);
  EXPECT_EQ(wrong.Handle("PASS nope", ended), "-ERR\r\n");
  Pop3Session elsewhere(Config("10.1.2.3"));
  elsewhere.Handle("USER carol", ended);
  EXPECT_EQ(elsewhere.Handle("PASS password", ended), "-ERR\r\n");
  EXPECT_FALSE(elsewhere.store_failed());
  // An account store that cannot be read: a temporary failure, not a wrong login.
  for (const char* line : {"PASS x", "APOP broken 0123456789abcdef0123456789abcdef"}) {
    Pop3Session broken(Config());
    broken.Handle("USER broken", ended);
    EXPECT_EQ(broken.Handle(line, ended), "-ERR [SYS/TEMP] Account store failure, try again later\r\n");
    EXPECT_TRUE(broken.store_failed());
    EXPECT_FALSE(broken.logged_in());
  }

  Pop3Session apop(Config());
  // APOP's digest is the MD5 of the greeting stamp followed by the password, here in upper case,
  // which is accepted just as PASS accepts it in the next test.
  const std::string digest = common::MD5HexString("<1234ABCD.5F000000@relay.test>PASSWORD");
  EXPECT_EQ(apop.Handle("APOP carol " + digest, ended), "+OK\r\n");
  EXPECT_FALSE(ended);
  // Once logged in, USER is refused as a command outside its state.
  EXPECT_EQ(apop.Handle("USER carol", ended), "-ERR Invalid Command\r\n");
  // STAT counts three messages and sums their raw file sizes, so the SAR part file is neither
  // counted nor sized.
  EXPECT_EQ(apop.Handle("STAT", ended), "+OK 3 " +
                std::to_string(plat::FileSize(sms_ + "A.REQ") + plat::FileSize(sms_ + "00000001/B.REQ") +
                               plat::FileSize(mms_ + "C.RFC")) + "\r\n");
}

TEST_F(Pop3Test, CommandsRetrievalAndDeletion) {
  // Indexes the sender's address under carol with the name Ann, which the rendered From line then
  // shows in parentheses.
  ASSERT_TRUE(AddEMailNameIndex("carol", "447700900077.sms@example.test", "Ann"));
  bool ended = false;
  Pop3Session s(Config());
  s.Handle("USER carol", ended);
  ASSERT_EQ(s.Handle("pass PASSWORD", ended), "+OK\r\n");
  // Messages are numbered in UIDL order, with the subdirectory file first, so number 2 is A.REQ
  // and 3 is C.RFC; each unique id is the path below the queue directory.
  EXPECT_EQ(s.Handle("UIDL", ended), "+OK\r\n1 00000001/B.REQ\r\n2 A.REQ\r\n3 C.RFC\r\n.\r\n");
  // A number past the three messages and a non-numeric argument get the same refusal.
  EXPECT_EQ(s.Handle("RETR 9", ended), "-ERR Invalid Message Number\r\n");
  EXPECT_EQ(s.Handle("LIST x", ended), "-ERR Invalid Message Number\r\n");
  // The first line is the status line and the rest is the rendered mail. The escaped \r\n in Data
  // become line breaks, and each line that starts with a dot gains a second one: ".dot" becomes
  // "..dot" and a lone "." becomes "..", before the terminating ".".
  const std::string text = s.Handle("RETR 2", ended);
  EXPECT_EQ(text.substr(text.find("\r\n") + 2),
            "To: carol@example.test\r\nFrom: 447700900077.sms@example.test (Ann)\r\n"
            "X-ZintSMS-Recip: 447700900001\r\nDate: " + common::FormatRfc822Date(plat::FileMTime(sms_ + "A.REQ")) +
            "\r\nMessage-ID: <A.REQ.sms@example.test>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Subject: SMS text message\r\n\r\nhello\r\n..dot\r\n..\r\nend\r\n.\r\n");
  // Binary=1 gives the binary subject and leaves the Data hex as the body; the Message-ID takes
  // the path with its slash turned into a dot.
  const std::string binary = s.Handle("RETR 1", ended);
  EXPECT_NE(binary.find("Subject: SMS binary message\r\n\r\n0102FF\r\n"), std::string::npos);
  EXPECT_NE(binary.find("Message-ID: <00000001.B.REQ.sms@example.test>\r\n"), std::string::npos);
  // The mail file is sent with the count of its 33 stored bytes (23 for the From line, 2 for the
  // blank line, 3 for ".\r\n", 5 for "body\n"), while its dot line is doubled and its bare LF
  // becomes CRLF.
  EXPECT_EQ(s.Handle("RETR 3", ended), "+OK 33 octets\r\nFrom: bob@remote.test\r\n\r\n..\r\nbody\r\n.\r\n");

  EXPECT_EQ(s.Handle("DELE 3", ended), "+OK\r\n");
  EXPECT_NE(s.Handle("LIST", ended).find("\r\n3 33\r\n"), std::string::npos);
  // RSET takes back the deletion of 3; deleting 2 twice is accepted, and only at QUIT is A.REQ
  // removed, while the other two files stay.
  s.Handle("RSET", ended);
  s.Handle("DELE 2", ended);
  s.Handle("DELE 2", ended);
  EXPECT_EQ(s.Handle("QUIT", ended), "+OK\r\n");
  EXPECT_TRUE(ended);
  EXPECT_FALSE(plat::FileExists(sms_ + "A.REQ"));
  EXPECT_TRUE(plat::FileExists(mms_ + "C.RFC"));
  EXPECT_TRUE(plat::FileExists(sms_ + "00000001/B.REQ"));
}

// Deletes one journaled mail through a POP3 session and then replays the journal as after a power
// cut: the replay must count one consumed entry and must not bring the file back.
TEST_F(Pop3Test, AMailDeletedAtQuitIsNotBroughtBackAfterAPowerCut) {
  const std::string& root = common::test::JournalRoot();
  if (root.empty()) GTEST_SKIP() << "no journal of queue files here";
  common::CheckpointQueueJournal();
  // The mailbox lies under the journal root and is named by process id, so separate test processes
  // do not share it; it is removed at the end.
  const std::string box = root + "pop3-" + std::to_string(getpid()) + "/";
  sms_ = box + "sq/";
  mms_ = box + "mq/";
  ASSERT_TRUE(common::test::PublishJournaled(mms_ + "D.RFC", "From: bob@remote.test\r\n\r\nhi\r\n"));
  bool ended = false;
  Pop3Session s(Config());
  s.Handle("USER carol", ended);
  ASSERT_EQ(s.Handle("PASS PassWord", ended), "+OK\r\n");
  EXPECT_EQ(s.Handle("DELE 1", ended), "+OK\r\n");
  EXPECT_EQ(s.Handle("QUIT", ended), "+OK\r\n");

  const common::JournalRecovery replay = common::test::ReplayAfterPowerCut();
  EXPECT_EQ(replay.consumed, 1u);
  EXPECT_FALSE(plat::FileExists(mms_ + "D.RFC"));
  common::DeleteDirectoryTree(box);
}

}  // namespace
}  // namespace relay
