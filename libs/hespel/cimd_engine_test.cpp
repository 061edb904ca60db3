// The CIMD2 engine through its C entry points, against the scripted SMSC of
// tools/cimd_smsc_sim.py and raw hostile peers on loopback. tshark's cimd
// dissector judges every packet either side sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "libs/gaddro/smsc_sim_test_support.h"
#include "libs/hespel/cimd_engine.h"
#include "libs/hespel/cimd_pdu.h"
#include "libs/hespel/hespel_api.h"

namespace hespel {
namespace {

using smsc_test::CallbackRecorder;
using smsc_test::SimProcess;

// One plain-callback call, reduced to the fields the tests check.
struct PlainCall {
  std::string connection, sender, text;
  int binary = 0;
};
// Global because the plain callback is a bare function pointer with no context; the test that uses
// it clears it first.
std::vector<PlainCall> g_plain_calls;

// Returning 1 tells DeliverInbound the message was taken over.
int OnPlainReceive(const char* connection, const char* sender, const char*, unsigned, unsigned,
                   const char*, const char* text, int binary) {
  g_plain_calls.push_back({connection, sender, text, binary});
  return 1;
}

class CimdEngineTest : public ::testing::Test {
 protected:
  // Resets process-wide state each test may have changed, such as the callbacks, or the wait
  // shortened to 3000 ms by the numbering test.
  void SetUp() override {
    CallbackRecorder::Get().Reset();
    CIMDSetReceiveMessageCallback(nullptr);
    CIMDSetReceiveMessageCallbackEx(&CallbackRecorder::OnReceive);
    SetResponseWaitMsForTest(HESPEL_RESPONSE_WAIT_SECONDS * 1000);
  }
  void TearDown() override {
    if (fd_ >= 0) smsc_test::CloseSocket(fd_);
  }

  // The name carries the simulator's port; a failed connect returns its own code, so bind never
  // masks it.
  unsigned ConnectAndLogin(const char* user = "u", const char* password = "p") {
    fd_ = smsc_test::NewTcpSocket();
    name_ = "CIMD - 127.0.0.1:" + std::to_string(sim_.port());
    unsigned code = CIMDConnect(name_.c_str(), fd_, "127.0.0.1", sim_.port());
    if (code != 0) return code;
    return CIMDBind(name_.c_str(), fd_, user, password);
  }

  // Drives the link with at most 120 CIMDYield calls and checks once more at the end, so success
  // on the last call still counts.
  bool YieldUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 120 && !done(); ++i) CIMDYield(name_.c_str(), fd_, 1);
    return done();
  }

  SimProcess sim_;
  int fd_ = -1;
  std::string name_;
};

// One session covers a numeric sender, an alphanumeric sender, a user data header, UCS-2 text, an
// alive and inbound traffic, then checks the simulator's log and tshark's decoding.
TEST_F(CimdEngineTest, LoginSubmitsReceiptsAndInboundAgainstTheSmsc) {
  ASSERT_TRUE(sim_.Start("cimd_smsc_sim.py", {"--user", "u", "--password", "p", "--receipts",
                                              "--mo", "447700900555|12345|Hi @ home", "--alive"}));
  ASSERT_EQ(ConnectAndLogin(), 0u);
  EXPECT_EQ(CIMDCheckLinkStatus(name_.c_str(), fd_), 1);
  // msg_flags 0x02 asks for every report: kReportOnAll is 2|4|8 = 14, the [56, "14"] the log check
  // below expects.
  EXPECT_EQ(CIMDSubmitMessage(name_.c_str(), fd_, "12345", "OurMsgId=C0001", "447700900123", 0, 0,
                              "", "Hello", 0x02, 0),
            0u);
  // "Zint" is not all digits, so it goes out as an alphanumeric originator, matched later by
  // "alpha".
  EXPECT_EQ(CIMDSubmitMessage(name_.c_str(), fd_, "Zint", "", "447700900123", 0, 0, "", "Hi", 0,
                              0),
            0u);
  EXPECT_EQ(CIMDSubmitMessage(name_.c_str(), fd_, "12345", "", "447700900123", 0, 0,
                              "050003A70201", "Part one", 0, 0),
            0u);
  // DCS 8 takes the UCS-2 branch of BuildSubmit; the log check below expects the text as hex in
  // parameter 34.
  EXPECT_EQ(CIMDSubmitMessage(name_.c_str(), fd_, "12345", "", "447700900123", 0, 8, "",
                              "\xD0\x9F\xD1\x80\xD0\xB8", 0, 0),
            0u);
  EXPECT_EQ(CIMDEnquireLink(name_.c_str(), fd_, "u"), 0u);

  // Two inbound calls are awaited: the --mo message and the receipt for the first submit.
  ASSERT_TRUE(YieldUntil([] { return CallbackRecorder::Get().WaitReceived(2, 0); }));
  const auto calls = CallbackRecorder::Get().Received();
  const smsc_test::ReceivedCall* mo = nullptr;
  const smsc_test::ReceivedCall* receipt = nullptr;
  // Every receipt ReadInbound builds has bit 0x04 set (0x0C, 0x14 and 0x24 all do), which splits
  // the two calls.
  for (const auto& call : calls) (call.flags & 0x04 ? receipt : mo) = &call;
  ASSERT_NE(mo, nullptr);
  ASSERT_NE(receipt, nullptr);
  EXPECT_EQ(mo->connection, name_);
  EXPECT_EQ(mo->sender, "447700900555");
  EXPECT_EQ(mo->recipient, "12345");
  EXPECT_EQ(mo->text, "Hi @ home");
  // The receipt is placed back to the id given with the first submit.
  EXPECT_EQ(receipt->message_id, "C0001");
  // 0x0C is what ReadInbound sets for status code 4, DELIVRD.
  EXPECT_EQ(receipt->flags, 0x0Cu);
  EXPECT_NE(receipt->text.find("stat:DELIVRD"), std::string::npos) << receipt->text;

  // Each WaitLog matches simulator log lines containing all the given fragments; exactly one such
  // line is expected.
  EXPECT_EQ(sim_.WaitLog({"\"op\": 1,", "[10, \"u\"]", "[11, \"p\"]"}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"op\": 3,", "[21, \"447700900123\"]", "[23, \"12345\"]",
                          "[33, \"Hello\"]", "[56, \"14\"]"}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"op\": 3,", "\"alpha\": \"Zint\""}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"op\": 3,", "[32, \"050003A70201\"]", "[33, \"Part one\"]"}).size(),
            1u);
  EXPECT_EQ(sim_.WaitLog({"\"op\": 3,", "[30, \"8\"]", "[34, \"041F04400438\"]"}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"op\": 70,", "\"params\": []"}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"op\": 73,"}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"op\": 90,"}).size(), 1u);

  // The link and the simulator are closed before tshark reads the capture.
  smsc_test::CloseSocket(fd_);
  fd_ = -1;
  sim_.Stop();
  const std::string verbose = smsc_test::TsharkVerbose(sim_.capture_path(), "cimd");
  ASSERT_FALSE(verbose.empty());
  EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
  EXPECT_EQ(verbose.find("[Expert Info (Error"), std::string::npos) << verbose;
  EXPECT_EQ(verbose.find("[Expert Info (Warning"), std::string::npos) << verbose;
  const std::string fields = smsc_test::TsharkFields(
      sim_.capture_path(), "cimd", {"cimd.opcode", "cimd.da", "cimd.oa", "cimd.ud", "cimd.ui"});
  // Tab-separated fields: operation 1 with empty da, oa and ud, then the user identity u.
  EXPECT_NE(fields.find("1\t\t\t\tu"), std::string::npos) << fields;
  EXPECT_NE(fields.find("3\t447700900123\t12345\tHello"), std::string::npos) << fields;
  // (tshark 4.0 shows the "_Oa" of the text as it stands.)
  EXPECT_NE(fields.find("20\t12345\t447700900555\tHi "), std::string::npos) << fields;
}

// The simulator refuses the wrong password with 100 and, through --error 300 --error-first 1, the
// first submit with 300.
TEST_F(CimdEngineTest, RefusalsComeBackAsTheirErrorCode) {
  ASSERT_TRUE(sim_.Start("cimd_smsc_sim.py", {"--user", "u", "--password", "p", "--error", "300",
                                              "--error-first", "1"}));
  EXPECT_EQ(ConnectAndLogin("u", "wrong"), 100u);
  EXPECT_STREQ(CIMDErrorText(100), "Error 100: Invalid login");
  smsc_test::CloseSocket(fd_);
  ASSERT_EQ(ConnectAndLogin(), 0u);
  EXPECT_EQ(CIMDSubmitMessage(name_.c_str(), fd_, "1", "", "447700900123", 0, 0, "", "x", 0, 0),
            300u);
  // The same submit again succeeds, as only the first one was refused.
  EXPECT_EQ(CIMDSubmitMessage(name_.c_str(), fd_, "1", "", "447700900123", 0, 0, "", "x", 0, 0),
            0u);
  // A destination that is not digits also comes back as 300, and none of these refusals drops the
  // link.
  EXPECT_EQ(CIMDSubmitMessage(name_.c_str(), fd_, "1", "", "not-a-number", 0, 0, "", "x", 0, 0),
            300u);
  EXPECT_EQ(CIMDCheckLinkStatus(name_.c_str(), fd_), 1);
}

// With the recorder's verdict 0 the message is declined, and the engine must answer with error 900
// value 10 rather than a plain acknowledgement.
TEST_F(CimdEngineTest, AMessageThatCannotBeStoredIsRefusedNotAcknowledged) {
  ASSERT_TRUE(sim_.Start("cimd_smsc_sim.py", {"--mo", "447700900555|12345|Hi"}));
  CallbackRecorder::Get().verdict.store(0);
  ASSERT_EQ(ConnectAndLogin(), 0u);
  ASSERT_TRUE(YieldUntil([] { return CallbackRecorder::Get().WaitReceived(1, 0); }));
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"op\": 70,", "[900, \"10\"]"}).size(), 1u);
}

// Login takes number 1, then alive i gets 3+2i: i=126 gives 255, i=127 gives 257, which wraps to
// 1; an even number never appears.
TEST_F(CimdEngineTest, PacketNumbersAreOddAndWrapAfter255) {
  ASSERT_TRUE(sim_.Start("cimd_smsc_sim.py", {}));
  ASSERT_EQ(ConnectAndLogin(), 0u);  // packet 001
  for (int i = 0; i < 128; ++i) ASSERT_EQ(CIMDEnquireLink(name_.c_str(), fd_, ""), 0u);
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"op\": 40,", "\"number\": 255,"}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"op\": 40,", "\"number\": 1,"}).size(), 1u);
  EXPECT_TRUE(sim_.WaitLog({"\"dir\": \"in\"", "\"op\": 40,", "\"number\": 2,"}, 1, 0).empty());
}

// The simulator dials in, and the engine meets the accepted socket through FindOrAdoptSession,
// never having been told a name.
TEST_F(CimdEngineTest, ReceivePortConnectionAndThePlainCallback) {
  // Without the extended callback the plain one gets messages and receipts.
  CIMDSetReceiveMessageCallbackEx(nullptr);
  CIMDSetReceiveMessageCallback(&OnPlainReceive);
  g_plain_calls.clear();
  uint16_t port = 0;
  const int listener = smsc_test::ListenLoopback(&port);
  ASSERT_GE(listener, 0);
  int status = -1;
  std::thread smsc([&] {
    status = sim_.Run("cimd_smsc_sim.py",
                      {"--connect", "127.0.0.1:" + std::to_string(port), "--mo",
                       "447700900555|12345|From afar", "--report",
                       "447700900123|241212154000|3"});
  });
  fd_ = smsc_test::AcceptOne(listener);
  ASSERT_GE(fd_, 0);
  // Yields until the link drops, which happens once the simulator has sent everything and closed,
  // or for at most 30 calls.
  for (int i = 0; i < 30 && CIMDCheckLinkStatus("", fd_); ++i) CIMDYield("", fd_, 1);
  smsc.join();
  smsc_test::CloseSocket(listener);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(g_plain_calls.size(), 2u);
  // The adopted link has an empty name, and the plain callback receives it as given.
  EXPECT_EQ(g_plain_calls[0].connection, "");
  EXPECT_EQ(g_plain_calls[0].text, "From afar");
  EXPECT_NE(g_plain_calls[1].text.find("stat:UNDELIV"), std::string::npos);
  // Nothing was remembered for this key, so the id in the text is the SMSC key itself,
  // destination:time stamp.
  EXPECT_NE(g_plain_calls[1].text.find("id:447700900123:241212154000 "), std::string::npos);
}

// Instead of the simulator, the engine connects to a raw loopback listener, and the test writes
// bytes straight to the accepted peer_.
class CimdHostileTest : public CimdEngineTest {
 protected:
  void SetUp() override {
    CimdEngineTest::SetUp();
    listener_ = smsc_test::ListenLoopback(&port_);
    ASSERT_GE(listener_, 0);
    fd_ = smsc_test::NewTcpSocket();
    name_ = "CIMD - hostile";
    ASSERT_EQ(CIMDConnect(name_.c_str(), fd_, "127.0.0.1", port_), 0u);
    peer_ = smsc_test::AcceptOne(listener_);
    ASSERT_GE(peer_, 0);
  }
  // The peer and listener are closed before the base fixture closes fd_.
  void TearDown() override {
    smsc_test::CloseSocket(peer_);
    smsc_test::CloseSocket(listener_);
    CimdEngineTest::TearDown();
  }
  uint16_t port_ = 0;
  int listener_ = -1;
  int peer_ = -1;
};

// Three faulty frames, each with its own packet number; each fault kind gets an answer carrying
// that number, and the link stays up.
TEST_F(CimdHostileTest, BadChecksumSyntaxAndUnknownOperationsAreAnswered) {
  ASSERT_TRUE(smsc_test::SendText(peer_, "\x02" "40:002\t00\x03"
                                         "\x02" "20:004\tnonsense\t\x03"
                                         "\x02" "33:006\t\x03"));
  // A single CIMDYield call handles all three frames, which arrive in one write.
  EXPECT_EQ(CIMDYield(name_.c_str(), fd_, 0), 0u);
  const std::string answers = smsc_test::ReadFrames(peer_, 3);
  EXPECT_NE(answers.find("\x02" "99:002\t"), std::string::npos) << answers;
  EXPECT_NE(answers.find("\x02" "70:004\t900:2\t"), std::string::npos) << answers;
  EXPECT_NE(answers.find("\x02" "98:006\t900:1\t"), std::string::npos) << answers;
  EXPECT_EQ(CIMDCheckLinkStatus(name_.c_str(), fd_), 1);
}

// The answer carries number 3 while the submit was 001, so the engine must ignore it and time out;
// the wait is cut to 3000 ms to keep the test short.
TEST_F(CimdHostileTest, AnAnswerWithAnotherNumberIsNeverTakenForOurs) {
  SetResponseWaitMsForTest(3000);
  std::thread smsc([&] {
    smsc_test::ReadFrames(peer_, 1);  // packet 001
    Packet wrong{53, 3, {{kPDestination, "447700900123"}, {kPTimeStamp, "241212154000"}}};
    smsc_test::SendText(peer_, EncodePacket(wrong));
  });
  EXPECT_EQ(CIMDSubmitMessage(name_.c_str(), fd_, "1", "", "447700900123", 0, 0, "", "x", 0, 0),
            HESPEL_ERR_TIMEOUT);
  smsc.join();
}

// The answer and the report arrive together, so the submit has to be remembered before the report
// is delivered; otherwise the lookup would find no id.
TEST_F(CimdHostileTest, AReceiptRightBehindTheSubmitsAnswerIsPlaced) {
  std::thread smsc([&] {
    smsc_test::ReadFrames(peer_, 1);  // the submit, packet 001
    Packet answer{53, 1, {{kPDestination, "447700900123"}, {kPTimeStamp, "240101120000"}}};
    Packet report{kOpStatusReport, 0, {{kPDestination, "447700900123"},
                                       {kPTimeStamp, "240101120000"}, {kPStatusCode, "4"}}};
    // One write: the answer and the report arrive in one read.
    smsc_test::SendText(peer_, EncodePacket(answer) + EncodePacket(report));
  });
  EXPECT_EQ(CIMDSubmitMessage(name_.c_str(), fd_, "12345", "OurMsgId=C0009", "447700900123", 0,
                              0, "", "x", 0x02, 0),
            0u);
  smsc.join();
  ASSERT_TRUE(YieldUntil([] { return CallbackRecorder::Get().WaitReceived(1, 0); }));
  EXPECT_EQ(CallbackRecorder::Get().Received()[0].message_id, "C0009");
}

// An STX followed by more than kMaxPacketLength bytes without ETX can never become a packet, so
// the link must drop instead of buffering without limit.
TEST_F(CimdHostileTest, BytesWithoutEtxBeyondTheLargestPacketDropTheLink) {
  const std::string flood = "\x02" + std::string(kMaxPacketLength + 10, 'x');
  std::thread smsc([&] { smsc_test::SendText(peer_, flood); });
  for (int i = 0; i < 120 && CIMDCheckLinkStatus(name_.c_str(), fd_); ++i) {
    CIMDYield(name_.c_str(), fd_, 1);
  }
  smsc.join();
  EXPECT_EQ(CIMDCheckLinkStatus(name_.c_str(), fd_), 0);
  // Once dropped, later calls on the socket fail with HESPEL_ERR_LINK.
  EXPECT_EQ(CIMDEnquireLink(name_.c_str(), fd_, ""), HESPEL_ERR_LINK);
}

// The peer closes right after reading the submit, and the waiting submit must end with
// HESPEL_ERR_LINK.
TEST_F(CimdHostileTest, AClosedLinkFailsTheSubmitInsteadOfHanging) {
  std::thread smsc([&] {
    smsc_test::ReadFrames(peer_, 1);
    smsc_test::CloseSocket(peer_);
    peer_ = -1;
  });
  EXPECT_EQ(CIMDSubmitMessage(name_.c_str(), fd_, "1", "", "447700900123", 0, 0, "", "x", 0, 0),
            HESPEL_ERR_LINK);
  smsc.join();
  EXPECT_EQ(CIMDCheckLinkStatus(name_.c_str(), fd_), 0);
}

}  // namespace
}  // namespace hespel
