// Tests of the delivery of an account's queue to its receiver sessions,
// against a scripted stand-in for the engine's SMPPServerSubmitMessage.
#include "gateway/submit/smpp/smpp_server_delivery.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <utility>
#include <string>
#include <vector>

#include "gateway/core/protocol_binding.h"
#include "gateway/message/queue_file.h"
#include "gateway/message/queue_test_env.h"
#include "gateway/submit/smpp/smpp_server_accounts.h"
#include "platform/file.h"

namespace gw {
namespace {

// One SMPPServerSubmitMessage call as the engine received it, so a test can check every argument.
struct Delivered {
  std::string account, sender, recipient, udh, data, receipt_id, extra;
  unsigned pid = 0, dcs = 0, flags = 0;
  int binary = 0;
};

// Shared by FakeSubmit and the fixture. SetUp clears both lists before each test.
std::vector<Delivered> g_delivered;
// Statuses returned one per call, in order. Once the list is empty every call returns 0, which
// counts as delivered.
std::deque<unsigned> g_results;

unsigned FakeSubmit(int, FerloSession*, const char* account, const char* sender,
                    const char* recipient, unsigned pid, unsigned dcs, const char* udh,
                    const char* data, unsigned flags, int binary, const char* receipt_id,
                    unsigned, const char* extra) {
  // Every call is recorded, refused ones too, so a test can count attempts.
  g_delivered.push_back({account, sender, recipient, udh, data, receipt_id, extra, pid, dcs,
                         flags, binary});
  if (g_results.empty()) return 0;
  const unsigned result = g_results.front();
  g_results.pop_front();
  return result;
}

// Every refusal gets the same text, which becomes the error of its SMSOUT line.
const char* FakeErrorText(unsigned) { return "Refused by the client"; }

class SmppServerDeliveryTest : public test::QueueTest {
 protected:
  // Installs an engine table with only the submit and error-text functions set. The socketpair
  // gives the walk a connected socket whose peer, fds_[1], a test can close. fds_[0] is registered
  // for socket activity before any walk touches it.
  void SetUp() override {
    QueueTest::SetUp();
    api_ = LurvinApi{};
    api_.SMPPServerSubmitMessage = FakeSubmit;
    api_.SMPPErrorText = FakeErrorText;
    SetLurvinApiForTest(&api_);
    g_delivered.clear();
    g_results.clear();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    AddSocketActivity(fds_[0]);
  }
  // Undoes SetUp in reverse order. Clearing the engine pointer means no later code calls through
  // api_ once the fixture is gone.
  void TearDown() override {
    RemoveSocketActivity(fds_[0]);
    close(fds_[0]);
    close(fds_[1]);
    SetLurvinApiForTest(nullptr);
    QueueTest::TearDown();
  }

  std::string UserQueue() const { return root() + "USERS/alice/Q/"; }

  // Writes an .REQ file that starts with an [SMS] section. tail appends further sections such as
  // [ErrorDetail].
  void Queue(const std::string& name, const std::string& keys, const std::string& tail = "") {
    WriteFile(UserQueue() + name, "[SMS]\r\n" + keys + tail);
  }

  // Every walk passes state_, so delivery counts on the account state can be checked.
  SmppDeliveryWalk Walk() { return DeliverQueuedMessages(fds_[0], nullptr, "alice", &state_); }

  LurvinApi api_{};
  int fds_[2] = {-1, -1};
  SmppAccountState state_;
};

// A.REQ shows escaped "\r\n" in Data decoded, the ';' in ServiceType turned into '_' and the items
// joined with "; ". B.REQ is a receipt whose flags, receipt id, header, binary flag and dcs reach
// the engine. The order of the walk is not fixed, so the swap puts the message to "4400" first.
TEST_F(SmppServerDeliveryTest, MessagesAndReceiptsGoToTheClient) {
  Queue("A.REQ",
        "Sender=447700900123\r\nPhoneNumber=4400\r\nData=two\\r\\nlines\r\npid=00\r\ndcs=00\r\n"
        "SMPPOptions=SMPPOption_1403=01\r\nServiceType=W;X\r\nSMSCRoute=R1\r\n");
  Queue("B.REQ",
        "Sender=4400\r\nPhoneNumber=447700900123\r\nData=id:1 stat:DELIVRD\r\n"
        "ReceiptDelivered=Yes\r\nReceiptMessageId=MSG1\r\nUDH=050003010101\r\nBinary=1\r\n"
        "dcs=F5\r\n");
  const SmppDeliveryWalk walk = Walk();
  EXPECT_EQ(walk.delivered, 2u);
  EXPECT_FALSE(walk.retried);
  ASSERT_EQ(g_delivered.size(), 2u);
  if (g_delivered[0].recipient != "4400") std::swap(g_delivered[0], g_delivered[1]);
  const Delivered& text = g_delivered[0];
  EXPECT_EQ(text.account, "alice");
  EXPECT_EQ(text.recipient, "4400");
  EXPECT_EQ(text.data, "two\r\nlines");
  EXPECT_EQ(text.binary, 0);
  EXPECT_EQ(text.extra, "SMPPOption_1403=01; ServiceType=W_X; SMSCRouteInfo=R1");
  const Delivered& receipt = g_delivered[1];
  EXPECT_EQ(receipt.flags, 0x0Cu);
  EXPECT_EQ(receipt.receipt_id, "MSG1");
  EXPECT_EQ(receipt.udh, "050003010101");
  EXPECT_EQ(receipt.binary, 1);
  EXPECT_EQ(receipt.dcs, 0xF5u);
  EXPECT_FALSE(Exists(UserQueue() + "A.REQ"));
  EXPECT_FALSE(Exists(UserQueue() + "B.REQ"));
  EXPECT_EQ(state_.delivered.load(), 2u);
}

// One message per status. Retryable statuses keep the file with RetryCount 1 and a LastRetryTime,
// while other statuses delete it. Neither counts as delivered. A kept file is removed, so the next
// case starts from a fresh M.REQ.
TEST_F(SmppServerDeliveryTest, ClientStatusesDecideWhatStays) {
  struct Case {
    unsigned status;
    bool kept;
  };
  const Case cases[] = {{0x58, true}, {0x14, true}, {0xFFFF0002u, true},
                        {0x45, false}, {0x08, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Queue("M.REQ", "PhoneNumber=1\r\nData=x\r\n");
    g_results = {c.status};
    const SmppDeliveryWalk walk = Walk();
    EXPECT_EQ(walk.retried, c.kept);
    EXPECT_EQ(walk.delivered, 0u);
    ASSERT_EQ(Exists(UserQueue() + "M.REQ"), c.kept);
    if (!c.kept) continue;
    plat::File file;
    ASSERT_EQ(plat::OpenFile(UserQueue() + "M.REQ", plat::Access::Read, plat::Share::ShareAll,
                             plat::Disposition::OpenExisting, file),
              plat::FileError::Ok);
    SmsMessage r;
    ASSERT_TRUE(LoadSMSMessage(file, r));
    EXPECT_EQ(r.RetryCount, 1);
    EXPECT_FALSE(r.LastRetryTime.IsZero());
    EXPECT_EQ(r.PhoneNumber, "1");  // the message itself is untouched
    file.Close();
    plat::RemoveFile(UserQueue() + "M.REQ");
  }
}

// Under the attempt limit used here, RetryCount 21 is deleted unsent and 20 is still sent.
// WAIT.REQ was retried just now, so it is not due. EMPTY.REQ has no recipient and is not a
// receipt, so it is deleted unsent. Only LIMIT.REQ reaches the engine, and it is deleted once
// accepted.
TEST_F(SmppServerDeliveryTest, ExhaustedWaitingAndEmptyMessagesAreNotDelivered) {
  const std::string now = GetTimeStampNow();
  Queue("OLD.REQ", "PhoneNumber=1\r\n", "[ErrorDetail]\r\nRetryCount=21\r\n");
  Queue("LIMIT.REQ", "PhoneNumber=2\r\n", "[ErrorDetail]\r\nRetryCount=20\r\n");
  Queue("WAIT.REQ", "PhoneNumber=3\r\n",
        "[ErrorDetail]\r\nRetryCount=3\r\nLastRetryTime=" + now + "\r\n");
  Queue("EMPTY.REQ", "Data=nobody\r\n");
  Walk();
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].recipient, "2");
  EXPECT_FALSE(Exists(UserQueue() + "OLD.REQ"));
  EXPECT_FALSE(Exists(UserQueue() + "LIMIT.REQ"));
  EXPECT_TRUE(Exists(UserQueue() + "WAIT.REQ"));
  EXPECT_FALSE(Exists(UserQueue() + "EMPTY.REQ"));
}

// The first status is a link error, so the walk stops after one attempt. That file is kept with
// its retry recorded, and the other file is never reached.
TEST_F(SmppServerDeliveryTest, LostLinkEndsTheWalk) {
  Queue("A.REQ", "PhoneNumber=1\r\n");
  Queue("B.REQ", "PhoneNumber=2\r\n");
  g_results = {LURVIN_ERR_LINK};
  const SmppDeliveryWalk walk = Walk();
  EXPECT_TRUE(walk.link_lost);
  EXPECT_EQ(g_delivered.size(), 1u);
  EXPECT_TRUE(Exists(UserQueue() + "A.REQ"));
  EXPECT_TRUE(Exists(UserQueue() + "B.REQ"));

  // The same when the client has closed its end.
  g_delivered.clear();
  // With the peer closed, the retryable 0x58 leads to the socket check, which reports the link
  // lost after one attempt.
  close(fds_[1]);
  fds_[1] = -1;
  g_results = {0x58};
  EXPECT_TRUE(Walk().link_lost);
  EXPECT_EQ(g_delivered.size(), 1u);
}

// 740 options plus "; ServiceType=AB" (16) makes 756, past 749, so the item is dropped. ";
// SMSCRouteInfo=R" (17) makes 757 and is dropped too. 750 options alone are too long, leaving only
// "ServiceType=A".
TEST(SmppDeliveryExtra, ItemsAreLimited) {
  EXPECT_EQ(DeliveryExtraParameters("", "", ""), "");
  EXPECT_EQ(DeliveryExtraParameters("", "A", ""), "ServiceType=A");
  const std::string options(740, 'o');
  EXPECT_EQ(DeliveryExtraParameters(options, "AB", "R"), options);  // neither fits whole
  EXPECT_EQ(DeliveryExtraParameters(std::string(750, 'o'), "A", ""), "ServiceType=A");
}

}  // namespace
}  // namespace gw
