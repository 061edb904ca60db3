// Tests of the queue files that submissions to the SMPP server become.
#include "gateway/submit/smpp/smpp_server_submit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/queue/quota_files.h"
#include "common/quota/account_quota.h"
#include "gateway/core/directories.h"
#include "gateway/core/settings.h"
#include "gateway/message/long_message_locks.h"
#include "gateway/message/queue_test_env.h"
#include "gateway/submit/smpp/smpp_server_accounts.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

// Each test starts from QueueTest's environment with one shared queue and no long message in
// progress, so that segment ids left by an earlier test cannot join this test's segments.
class SmppServerSubmitTest : public test::QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    // With separate user queues off, files land directly under Q/.
    // ForcedSenderAndSeparateUserQueue turns them on and then expects an "alice/" prefix.
    ChangeSettings([](GlobalSettings& s) { s.SeparateUserQueues = false; });
    // LongMessageId remembers segments across calls. Without this reset, a segment number already
    // seen in an earlier test would start a new message and change the ids.
    ResetLongMessageIdsForTest();
  }

  static SmppServerSubmission Message(std::string recipient = "447700900123") {
    SmppServerSubmission m;
    m.submitter = "127.0.0.1";
    m.account = "alice";
    m.Sender = "Shop";
    m.PhoneNumber = std::move(recipient);
    m.Data = "Hello";
    return m;
  }

  // The account "alice" that Message() submits for, in the user file.
  static void AddAccountAlice() {
    // The quota and credit tests add the account here so that their checks find a record for
    // alice.
    pradlo::SmsUserFile* users = pradlo::SMSOpenUserFile(true);
    // A failed ASSERT in a void helper only leaves the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    ASSERT_NE(users, nullptr);
    pradlo::SmsAccountRecord record;
    record.SetText(pradlo::SmsAccountRecord::kUserName, pradlo::SmsAccountRecord::kPassword, "alice");
    ASSERT_TRUE(pradlo::SMSAddUser(users, record));
    pradlo::SMSCloseUserFile(users);
  }

  // Names of the queue files under Q/, relative to it, sorted.
  std::vector<std::string> QueueFiles() const {
    std::vector<std::string> out;
    // One test removes the queue root, so a missing root gives an empty list instead of an
    // iterator error.
    if (!fs::exists(QueueRoot())) return out;
    // The walk is recursive so that files in per-account directories show up as "alice/<id>.req".
    // They are then sorted so that tests can index them in a fixed order.
    for (const auto& e : fs::recursive_directory_iterator(QueueRoot())) {
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), QueueRoot()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string QueueText(const std::string& relative) const {
    // QueueRoot() ends with a separator, so the relative name is appended directly.
    return ReadFile(QueueRoot() + relative);
  }
};

TEST_F(SmppServerSubmitTest, QueueFileHoldsTheKeysInTheirOrder) {
  // Only option names that [SMPPOptions] gives a value pass. Here 1403 is set and 0204 is not, so
  // the expected SMPPOptions line holds 1403 alone.
  SetOrvik("SMPPOptions", "1403", "Yes");
  SmppServerSubmission m = Message();
  m.UDH = "0605040B8423F0";
  m.Data = "C0FFEE";
  m.Binary = true;
  // pid 0x7F and dcs 0xF5 are expected back as two uppercase hex digits: pid=7F, dcs=F5.
  m.PID = 0x7F;
  m.DCS = 0xF5;
  // Flags 0x02 and 0x40 come back as ReceiptRequested=Yes and NonDelReceiptRequested=Yes, in that
  // order after Binary=1.
  m.MessageFlags = 0x02 | 0x40;
  m.Extra =
      "ServiceType=WAP; Validity=2d;SMSCRouteInfo=SMPP - 10.0.0.1:2775; RouteToLocalUser=bob; "
      "SMPPOption_1403=0102; SMPPOption_0204=0001";
  std::string id;
  ASSERT_EQ(SubmitSMPPServerMessage(m, id), kSmppStatusOk);
  const std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], id + ".req");
  EXPECT_EQ(QueueText(files[0]),
            "[SMS]\r\nSubmittedBy=127.0.0.1\r\nSubmitUser=alice\r\nSender=Shop\r\n"
            "PhoneNumber=447700900123\r\nData=C0FFEE\r\nUDH=0605040B8423F0\r\npid=7F\r\n"
            "dcs=F5\r\nBinary=1\r\nReceiptRequested=Yes\r\nNonDelReceiptRequested=Yes\r\n"
            "ServiceType=WAP\r\nValidity=2d\r\nSMPPOptions=SMPPOption_1403=0102\r\n"
            "SMSCRoute=SMPP - 10.0.0.1:2775\r\nRouteToLocalUser=bob\r\n");
}

TEST_F(SmppServerSubmitTest, ReceiptsCarryTheirStateAndMessageId) {
  struct Case {
    uint32_t flags;
    const char* key;
  };
  // Each flag value carries 0x04 (a receipt) plus a state bit: 0x08 delivered, 0x10 in transit,
  // 0x20 failed. The state line must sit between Binary=0 and ReceiptMessageId.
  const Case cases[] = {{0x0C, "ReceiptDelivered=Yes"},
                        {0x14, "ReceiptIntransit=Yes"},
                        {0x24, "ReceiptFailed=Yes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The queue is emptied for each case so that the first file is the one this case wrote.
    fs::remove_all(QueueRoot());
    SmppServerSubmission m = Message();
    m.MessageFlags = c.flags;
    m.ReceiptMessageId = "AB12";
    std::string id;
    ASSERT_EQ(SubmitSMPPServerMessage(m, id), kSmppStatusOk);
    const std::string text = QueueText(QueueFiles().at(0));
    EXPECT_NE(text.find(std::string("Binary=0\r\n") + c.key + "\r\nReceiptMessageId=AB12\r\n"),
              std::string::npos)
        << text;
  }
}

TEST_F(SmppServerSubmitTest, ClientTextsCannotAddLines) {
  SmppServerSubmission m = Message("4477\r\nSubmitUser=mallory");
  // The explicit length of 6 keeps the embedded NUL, which the constructor from a plain C string
  // would stop at.
  m.Sender = std::string("Sh\0op\n", 6);
  // Data is the only field that escapes CR and LF, as the two characters \r and \n. The other
  // fields simply drop CR, LF and NUL.
  m.Data = "line one\r\nline two";
  m.ReceiptMessageId = "1\r\nBinary=1";
  m.MessageFlags = 0x0C;
  // The length of 51 keeps the NUL inside the RouteToLocalUser value.
  m.Extra = std::string("ServiceType=A\rB; Validity=1\nh; RouteToLocalUser=x\0y", 51);
  std::string id;
  ASSERT_EQ(SubmitSMPPServerMessage(m, id), kSmppStatusOk);
  const std::string text = QueueText(QueueFiles().at(0));
  EXPECT_NE(text.find("PhoneNumber=4477SubmitUser=mallory\r\n"), std::string::npos);
  EXPECT_NE(text.find("Sender=Shop\r\n"), std::string::npos);
  EXPECT_NE(text.find("Data=line one\\r\\nline two\r\n"), std::string::npos);
  EXPECT_NE(text.find("ReceiptMessageId=1Binary=1\r\n"), std::string::npos);
  EXPECT_NE(text.find("ServiceType=AB\r\nValidity=1h\r\nRouteToLocalUser=xy\r\n"),
            std::string::npos);
  size_t lines = 0;
  for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) ++lines;
  // Fourteen CRLFs prove that none of the injected CR or LF characters started a line of its own.
  EXPECT_EQ(lines, 14u) << text;
}

// Each refusal must come with an empty message id, and no case may leave a queue file behind.
TEST_F(SmppServerSubmitTest, FieldsThatDoNotFitTheirLineAreRefused) {
  struct Case {
    const char* name;
    void (*change)(SmppServerSubmission&);
    uint32_t status;
  };
  const Case cases[] = {
      {"no recipient", [](SmppServerSubmission& m) { m.PhoneNumber.clear(); },
       kSmppStatusInvalidDest},
      {"long recipient", [](SmppServerSubmission& m) { m.PhoneNumber.assign(150, '1'); },
       kSmppStatusInvalidDest},
      {"long sender", [](SmppServerSubmission& m) { m.Sender.assign(150, 'a'); },
       kSmppStatusInvalidSource},
      {"long header", [](SmppServerSubmission& m) { m.UDH.assign(500, '0'); },
       kSmppStatusInvalidLength},
      {"long data", [](SmppServerSubmission& m) {
         m.Data.assign(8190, 'a');
         m.Data += "\r\n";  // escaped, the line would hold 8194 characters
       },
       kSmppStatusInvalidLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmppServerSubmission m = Message();
    c.change(m);
    std::string id;
    EXPECT_EQ(SubmitSMPPServerMessage(m, id), c.status);
    EXPECT_TRUE(id.empty());
  }
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(SmppServerSubmitTest, ForcedSenderAndSeparateUserQueue) {
  // Separate user queues put each file under the account's directory, which is why later lookups
  // read "alice/<id>.req".
  ChangeSettings([](GlobalSettings& s) { s.SeparateUserQueues = true; });
  SmppAccountState* state = GetSmppAccountState("alice");
  {
    // The account state is read under its lock by the submit path, so the test changes it under
    // the same lock.
    std::lock_guard<std::mutex> guard(state->lock);
    // A sender outside this list is replaced by its first entry: "333" becomes "111". A sender
    // inside it, "222", is kept.
    state->forced_senders = "111, 222";
  }
  SmppServerSubmission m = Message();
  m.Sender = "333";
  std::string id;
  ASSERT_EQ(SubmitSMPPServerMessage(m, id), kSmppStatusOk);
  // A client that bound as "ALICE" still uses alice's queue once a session
  // has logged the account in.
  {
    std::lock_guard<std::mutex> guard(state->lock);
    // name holds the spelling of the account record. ReceiveSmppServerMessage files a client bound
    // as "ALICE" under alice/, with SubmitUser=alice.
    state->name = "alice";
  }
  SmppServerSubmission upper = m;
  upper.account = "ALICE";
  std::string upper_id;
  ASSERT_EQ(ReceiveSmppServerMessage(upper, upper_id), kSmppStatusOk);
  EXPECT_NE(QueueText("alice/" + upper_id + ".req").find("SubmitUser=alice\r\n"),
            std::string::npos);
  m.Sender = "222";
  std::string id2;
  ASSERT_EQ(SubmitSMPPServerMessage(m, id2), kSmppStatusOk);
  {
    std::lock_guard<std::mutex> guard(state->lock);
    // The forced senders are cleared again so that later submissions for alice see none.
    state->forced_senders.clear();
  }
  // Three files are expected: the two SubmitSMPPServerMessage calls and the one
  // ReceiveSmppServerMessage call.
  ASSERT_EQ(QueueFiles().size(), 3u);
  EXPECT_NE(QueueText("alice/" + id + ".req").find("Sender=111\r\n"), std::string::npos);
  EXPECT_NE(QueueText("alice/" + id2 + ".req").find("Sender=222\r\n"), std::string::npos);
}

TEST_F(SmppServerSubmitTest, SegmentsShareAGroupAndAReusedReferenceNeverMeetsIt) {
  // Every '/', '*' and '?' in the recipient is expected as '-' in the file name. That gives the
  // prefix "SAR-+44-..-7700---" and keeps the file out of any subdirectory.
  SmppServerSubmission m = Message("+44/../7700*?");
  std::string first_id;
  // This header is a concatenation element with reference 0x42, two segments, segment 1.
  m.UDH = "050003420201";
  ASSERT_EQ(SubmitSMPPServerMessage(m, first_id), kSmppStatusOk);
  // The same reference again before the first message is complete: a new
  // message whose segment 1 must not meet the first one's.
  std::string second_id;
  ASSERT_EQ(SubmitSMPPServerMessage(m, second_id), kSmppStatusOk);
  m.UDH = "050003420202";
  std::string third_id;
  ASSERT_EQ(SubmitSMPPServerMessage(m, third_id), kSmppStatusOk);

  const std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 3u);
  for (const std::string& f : files) {
    EXPECT_EQ(f.rfind("SAR-+44-..-7700---", 0), 0u) << f;
    EXPECT_EQ(f.find('/'), std::string::npos) << f;
  }
  for (const std::string& id : {first_id, second_id, third_id}) {
    EXPECT_NE(std::find(files.begin(), files.end(), id + ".req"), files.end()) << id;
  }
  // The second message's two segments form one group, apart from the first.
  EXPECT_EQ(SarGroupKey(second_id + ".req"), SarGroupKey(third_id + ".req"));
  EXPECT_NE(SarGroupKey(first_id + ".req"), SarGroupKey(second_id + ".req"));
}

// 300 characters need two segments. Each segment is queued as binary with a concatenation header,
// and the id ends "-2-1" because it is taken from segment 1 of 2.
TEST_F(SmppServerSubmitTest, LongTextIsQueuedAsSegmentsNamedByTheFirst) {
  SmppServerSubmission m = Message();
  m.Data.assign(300, 'z');
  std::string id;
  ASSERT_EQ(ReceiveSmppServerMessage(m, id), kSmppStatusOk);
  const std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(SarGroupKey(files[0]), SarGroupKey(files[1]));
  EXPECT_EQ(id.substr(id.size() - 4), "-2-1");  // the first segment names the message
  EXPECT_NE(std::find(files.begin(), files.end(), id + ".req"), files.end());
  for (const std::string& f : files) {
    const std::string text = QueueText(f);
    EXPECT_NE(text.find("Binary=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("UDH=050003"), std::string::npos);
  }

  // At 153 characters per segment, 153*255+1 characters need 256 segments. The message is refused
  // with 0x01, and the earlier two files stay the only ones.
  m.Data.assign(153 * 255 + 1, 'z');
  std::string refused;
  EXPECT_EQ(ReceiveSmppServerMessage(m, refused), kSmppStatusInvalidLength);
  EXPECT_EQ(QueueFiles().size(), 2u);
}

TEST_F(SmppServerSubmitTest, QuotaRefusalGivesThrottled) {
  ChangeSettings([](GlobalSettings& s) {
    // A daily limit of 1 lets the first message through and throttles the second with 0x58. The
    // second leaves no id and no file.
    s.DefaultMsgLimitPerDay = 1;
    s.DefaultMsgLimitPerMonth = 100;
  });
  ASSERT_NO_FATAL_FAILURE(AddAccountAlice());

  std::string id;
  EXPECT_EQ(SubmitSMPPServerMessage(Message(), id), kSmppStatusOk);
  std::string id2;
  EXPECT_EQ(SubmitSMPPServerMessage(Message(), id2), kSmppStatusThrottled);
  EXPECT_TRUE(id2.empty());
  EXPECT_EQ(QueueFiles().size(), 1u);
}

// The account is charged before its queue file is written, so that both
// are made durable by one flush; a file that cannot be written is refused
// and leaves no charge behind.
TEST_F(SmppServerSubmitTest, AFileThatCannotBeWrittenLeavesNoCharge) {
  ASSERT_NO_FATAL_FAILURE(AddAccountAlice());
  const std::string account = GetUsersDirectory("alice");
  const std::string credit = account + common::kCreditCounterName;
  const common::QuotaDate today = common::LocalQuotaDate();
  const std::string quota = account + common::QuotaFileName(today.year);
  ASSERT_TRUE(plat::CreateDirectoryPath(account));
  const auto image = common::EncodeCreditCounter(5000);
  WriteFile(credit, std::string(image.begin(), image.end()));
  // Reports the credit left and today's count. Both checks pass zero amounts, so reading them
  // charges nothing, as the unchanged values before and after show.
  auto state = [&] {
    int64_t left = -1;
    common::AdjustCreditFile(credit, 0, true, 0, left);
    uint32_t counted = 0;
    common::CheckQuotaFile(quota, today, common::kNoQuotaLimit, common::kNoQuotaLimit, 0, true,
                           0, &counted);
    return std::make_pair(left, counted);
  };

  // The queue directory cannot be made: a plain file holds its name.
  fs::remove_all(QueueRoot());
  // A plain file named like the queue root, without its trailing separator, stops the directory
  // from being made. The submission fails with 0x08, and the credit and count are unchanged.
  WriteFile(QueueRoot().substr(0, QueueRoot().size() - 1), "");
  std::string id;
  EXPECT_EQ(SubmitSMPPServerMessage(Message(), id), kSmppStatusSystemError);
  EXPECT_EQ(state(), std::make_pair(int64_t{5000}, 0u));

  fs::remove(QueueRoot().substr(0, QueueRoot().size() - 1));
  // Once the blocking file is gone, one message charges 1000 of credit (5000 to 4000) and counts
  // 1.
  EXPECT_EQ(SubmitSMPPServerMessage(Message(), id), kSmppStatusOk);
  EXPECT_EQ(state(), std::make_pair(int64_t{4000}, 1u));
  EXPECT_EQ(QueueFiles().size(), 1u);
}

TEST_F(SmppServerSubmitTest, ExtraParameters) {
  SetOrvik("SMPPOptions", "1403", "Yes");
  const std::string long_value(300, 'v');
  // Keys match regardless of case and leading blanks. The first SMPPOption_1403 item is 16 + 490 =
  // 506 characters, over 499, so it is left out whole. FFFF is not configured, and "Junk" and "=x"
  // are ignored.
  SmppServerExtras e = ParseSmppServerExtras(
      "  servicetype=CMT;SMSCRouteInfo=" + long_value + "; SMPPOption_1403=" +
      std::string(490, 'A') + "; SMPPOption_1403=01; SMPPOption_FFFF=02; Junk; =x");
  EXPECT_EQ(e.service_type, "CMT");
  // The route is cut to 249 characters and Validity to 99.
  EXPECT_EQ(e.smsc_route, std::string(249, 'v'));
  EXPECT_EQ(e.options, "SMPPOption_1403=01");  // the first item does not fit whole
  EXPECT_EQ(ParseSmppServerExtras("Validity=" + long_value).validity, std::string(99, 'v'));
}

TEST_F(SmppServerSubmitTest, LongMessageIds) {
  const uint32_t a = LongMessageId("alice", "1", 7, 3, 1);
  EXPECT_EQ(LongMessageId("ALICE", "1", 7, 3, 2), a);  // account without regard to case
  EXPECT_NE(LongMessageId("bob", "1", 7, 3, 1), a);
  EXPECT_NE(LongMessageId("alice", "2", 7, 3, 1), a);
  // Segment 3 completes the three-segment message, so its entry is forgotten. The next segment 2
  // therefore starts a new message with a new id.
  EXPECT_EQ(LongMessageId("alice", "1", 7, 3, 3), a);  // complete: forgotten
  EXPECT_NE(LongMessageId("alice", "1", 7, 3, 2), a);  // so this is a new message
  // Parts that cannot be joined never share an id.
  EXPECT_NE(LongMessageId("alice", "1", 9, 2, 0), LongMessageId("alice", "1", 9, 2, 0));
  EXPECT_NE(LongMessageId("alice", "1", 9, 2, 3), LongMessageId("alice", "1", 9, 2, 3));
}

}  // namespace
}  // namespace gw
