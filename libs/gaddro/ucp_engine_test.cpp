// The UCP engine through its C entry points, against the scripted SMSC of
// tools/ucp_smsc_sim.py and raw hostile peers on loopback. tshark's ucp
// dissector judges every frame either side sent.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "libs/gaddro/gaddro_api.h"
#include "libs/gaddro/smsc_sim_test_support.h"
#include "libs/gaddro/ucp_engine.h"
#include "libs/gaddro/ucp_pdu.h"

namespace gaddro {
namespace {

using smsc_test::CallbackRecorder;
using smsc_test::SimProcess;

// Fixture for tests that drive the engine only through its C entry points against a simulator
// process. Tests call ConnectAndLogin first, which fills fd_ and name_, and the yield helper and
// TearDown then use those same two values.
class UcpEngineTest : public ::testing::Test {
 protected:
  // Clears what earlier tests recorded, so counts and indexes only see this test's callbacks.
  void SetUp() override {
    CallbackRecorder::Get().Reset();
    // Registered before any connection, so a deliver that arrives right after login already
    // reaches the recorder.
    UCPSetReceiveMessageCallback(&CallbackRecorder::OnReceive);
    // Restores the normal answer wait because a test may shorten it
    // (AnAnswerWithAnotherNumberIsNeverTakenForOurs sets 3000 ms).
    SetResponseWaitMsForTest(GADDRO_RESPONSE_WAIT_SECONDS * 1000);
  }
  void TearDown() override {
    // Tests that close the link themselves set fd_ to -1 first, so the socket is not closed twice.
    if (fd_ >= 0) smsc_test::CloseSocket(fd_);
  }

  // Connects and logs in to the simulator as the gateway's link does.
  unsigned ConnectAndLogin(const char* user = "u", const char* password = "p") {
    // A fresh socket on every call, so a test can close a refused login and call this again.
    fd_ = smsc_test::NewTcpSocket();
    // The engine passes this name to the callback as the connection, and the login test compares
    // the two.
    name_ = "UCP - 127.0.0.1:" + std::to_string(sim_.port());
    unsigned code = UCPConnect(fd_, name_.c_str(), "127.0.0.1", sim_.port());
    // A failed connect returns its own code without trying the bind.
    if (code != 0) return code;
    return UCPBind(fd_, name_.c_str(), user, password);
  }

  // Yields (1 s at a time, at most 120 times) until `count` callbacks came.
  bool YieldUntilReceived(size_t count) {
    for (int i = 0; i < 120; ++i) {
      // A zero timeout only checks what already came; the engine reads and dispatches only inside
      // UCPYield, so the yields must come between checks.
      if (CallbackRecorder::Get().WaitReceived(count, 0)) return true;
      UCPYield(fd_, name_.c_str(), 1);
    }
    // One last check picks up callbacks delivered by the final yield.
    return CallbackRecorder::Get().WaitReceived(count, 0);
  }

  SimProcess sim_;
  // -1 means there is no socket to close.
  int fd_ = -1;
  std::string name_;
};

TEST_F(UcpEngineTest, LoginSubmitsReceiptsAndInboundAgainstTheSmsc) {
  // --receipts, --mo and --alert make the simulator send a notification, a deliver and an alert of
  // its own, which the later log checks look for.
  ASSERT_TRUE(sim_.Start("ucp_smsc_sim.py", {"--user", "u", "--password", "p", "--receipts",
                                             "--mo", "447700900555|12345|Hi there", "--alert"}));
  // The simulator accepts only the user and password given here, so the defaults "u" and "p" must
  // match them.
  ASSERT_EQ(ConnectAndLogin(), 0u);
  EXPECT_EQ(UCPCheckLinkStatus(fd_, name_.c_str()), 1);

  // Flag 0x02 asks for a receipt, and the receipt later carries Q0001 from OurMsgId rather than
  // the SMSC's key.
  EXPECT_EQ(UCPSubmitMessage(fd_, name_.c_str(), "12345", "", "447700900123", 0, 0, "", "Hello",
                             0x02, 0, "OurMsgId=Q0001"),
            0u);
  // A sender that is not digits goes as an alphanumeric address, which the log check for OTOA 5039
  // confirms.
  EXPECT_EQ(UCPSubmitMessage(fd_, name_.c_str(), "Zint", "", "447700900123", 0, 0, "", "Hi", 0,
                             0, "LocalUser=admin; OurMsgId=Q0002"),
            0u);
  // A part of a long text, and a UCS-2 text.
  EXPECT_EQ(UCPSubmitMessage(fd_, name_.c_str(), "12345", "", "447700900123", 0, 0,
                             "050003A70201", "Part one", 0, 0, ""),
            0u);
  // DCS 8 sends the UTF-8 text as UCS-2 hexadecimal in the message field.
  EXPECT_EQ(UCPSubmitMessage(fd_, name_.c_str(), "12345", "", "447700900123", 0, 8, "",
                             "\xD0\x9F\xD1\x80\xD0\xB8", 0, 0, ""),
            0u);
  // Enquire link is an alert (31); it returns 0 only if the simulator answers it.
  EXPECT_EQ(UCPEnquireLink(fd_, name_.c_str(), "u"), 0u);

  // The MO that followed the login, and the receipt of the first submit.
  ASSERT_TRUE(YieldUntilReceived(2));
  const auto calls = CallbackRecorder::Get().Received();
  const smsc_test::ReceivedCall* mo = nullptr;
  const smsc_test::ReceivedCall* receipt = nullptr;
  // Every notification's flags include bit 0x04 (0x0C, 0x14 or 0x24) and a deliver's do not, so
  // each call lands in exactly one slot; two calls of the same kind would leave the other slot
  // null.
  for (const auto& call : calls) (call.flags & 0x04 ? receipt : mo) = &call;
  ASSERT_NE(mo, nullptr);
  ASSERT_NE(receipt, nullptr);
  EXPECT_EQ(mo->connection, name_);
  EXPECT_EQ(mo->sender, "447700900555");
  EXPECT_EQ(mo->recipient, "12345");
  EXPECT_EQ(mo->text, "Hi there");
  EXPECT_EQ(mo->binary, 0);
  EXPECT_EQ(receipt->message_id, "Q0001");
  // 0x0C is what ReadInbound sets for Dst 0 (DELIVRD).
  EXPECT_EQ(receipt->flags, 0x0Cu);
  // A receipt's sender is the handset the submit went to (AdC), not the originator.
  EXPECT_EQ(receipt->sender, "447700900123");
  EXPECT_NE(receipt->text.find("id:Q0001 "), std::string::npos) << receipt->text;
  EXPECT_NE(receipt->text.find("stat:DELIVRD"), std::string::npos) << receipt->text;
  // The SMSC's own key, AdC:SCTS, is passed on in the extra field after the gateway's id replaced
  // it as message_id.
  EXPECT_EQ(receipt->extra.rfind("ReceiptMsgIdOrig=447700900123:", 0), 0u) << receipt->extra;

  // What the SMSC read, and that it saw its own operations acknowledged.
  EXPECT_EQ(sim_.WaitLog({"\"ot\": 51", "\"adc\": \"447700900123\"", "\"oadc\": \"12345\"",
                          "\"text\": \"Hello\""}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"ot\": 51", "\"oadc\": \"Zint\"", "\"otoa\": \"5039\""}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"ot\": 51", "\"mt\": \"4\"", "\"xser\": \"0106050003A70201020100\""})
                .size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"ot\": 51", "\"xser\": \"020108\"", "\"msg\": \"041F04400438\""})
                .size(), 1u);
  // Entries marked "in" with type R are the engine's answers to the simulator's deliver (52),
  // alert (31) and notification (53).
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"type\": \"R\"", "\"ot\": 52",
                          "\"fields\": [\"A\""}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"type\": \"R\"", "\"ot\": 31"}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"type\": \"R\"", "\"ot\": 53"}).size(), 1u);

  // The link is closed and the simulator stopped before its capture is read, and fd_ is cleared so
  // TearDown does not close it again.
  smsc_test::CloseSocket(fd_);
  fd_ = -1;
  sim_.Stop();
  // tshark decodes every frame of both sides, nothing malformed.
  const std::string verbose = smsc_test::TsharkVerbose(sim_.capture_path(), "ucp");
  ASSERT_FALSE(verbose.empty());
  EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
  EXPECT_EQ(verbose.find("[Expert Info (Error"), std::string::npos) << verbose;
  EXPECT_EQ(verbose.find("[Expert Info (Warning"), std::string::npos) << verbose;
  const std::string fields = smsc_test::TsharkFields(
      sim_.capture_path(), "ucp", {"ucp.hdr.OT", "ucp.hdr.O_R", "ucp.parm.AdC", "ucp.parm.OAdC"});
  // The login (60) has no AdC and an OAdC of "u".
  EXPECT_NE(fields.find("60\t'O'\t\tu"), std::string::npos) << fields;
  EXPECT_NE(fields.find("51\t'O'\t447700900123\t12345"), std::string::npos) << fields;
  EXPECT_NE(fields.find("53\t'R'"), std::string::npos) << fields;
  EXPECT_NE(verbose.find("Hello"), std::string::npos);
  // tshark shows the alphanumeric originator in its packed form ("Zint").
  EXPECT_NE(fields.find("51\t'O'\t447700900123\t07DAB49B0E"), std::string::npos) << fields;
}

TEST_F(UcpEngineTest, RefusalsComeBackAsTheirErrorCode) {
  // --nack 24 with --nack-first 1 refuses the first submit with EC 24, and later submits pass.
  ASSERT_TRUE(sim_.Start("ucp_smsc_sim.py",
                         {"--user", "u", "--password", "p", "--nack", "24", "--nack-first", "1"}));
  // A wrong password comes back as the SMSC's EC 07, not as a link error.
  EXPECT_EQ(ConnectAndLogin("u", "wrong"), 7u);
  EXPECT_STREQ(UCPErrorText(7), "EC 07: Authentication failure");
  smsc_test::CloseSocket(fd_);
  ASSERT_EQ(ConnectAndLogin(), 0u);
  // The first submit gets the scripted refusal; the next identical submit is accepted.
  EXPECT_EQ(UCPSubmitMessage(fd_, name_.c_str(), "1", "", "447700900123", 0, 0, "", "x", 0, 0, ""),
            24u);
  EXPECT_EQ(UCPSubmitMessage(fd_, name_.c_str(), "1", "", "447700900123", 0, 0, "", "x", 0, 0, ""),
            0u);
  // Not encodable: nothing is sent.
  EXPECT_EQ(UCPSubmitMessage(fd_, name_.c_str(), "1", "", "not-a-number", 0, 0, "", "x", 0, 0, ""),
            6u);
  // Neither refusals nor a local encoding failure take the link down.
  EXPECT_EQ(UCPCheckLinkStatus(fd_, name_.c_str()), 1);
}

TEST_F(UcpEngineTest, AMessageThatCannotBeStoredIsNackedNotAcknowledged) {
  ASSERT_TRUE(sim_.Start("ucp_smsc_sim.py", {"--mo", "447700900555|12345|Hi"}));
  // With verdict 0 the recorder's callback reports the message as not stored, so the engine must
  // answer the deliver with a NACK.
  CallbackRecorder::Get().verdict.store(0);
  ASSERT_EQ(ConnectAndLogin(), 0u);
  ASSERT_TRUE(YieldUntilReceived(1));
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"type\": \"R\"", "\"ot\": 52",
                          "\"fields\": [\"N\", \"04\""}).size(), 1u);
  // An empty result shows that no ACK for the deliver was ever sent.
  EXPECT_TRUE(sim_.WaitLog({"\"ot\": 52", "\"fields\": [\"A\""}, 1, 0).empty());
}

TEST_F(UcpEngineTest, TransactionNumbersWrapAfter99) {
  ASSERT_TRUE(sim_.Start("ucp_smsc_sim.py", {}));
  // The login uses TRN 00, so alert i (from 0) goes with TRN (i + 1) % 100: i = 98 gives 99, i =
  // 99 gives 0 and i = 100 gives 1 again, hence one 99, one 0 and two 1s.
  ASSERT_EQ(ConnectAndLogin(), 0u);  // TRN 00
  for (int i = 0; i < 101; ++i) ASSERT_EQ(UCPEnquireLink(fd_, name_.c_str(), "u"), 0u);
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"ot\": 31", "\"trn\": 99,"}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"ot\": 31", "\"trn\": 0,"}).size(), 1u);
  EXPECT_EQ(sim_.WaitLog({"\"dir\": \"in\"", "\"ot\": 31", "\"trn\": 1,"}).size(), 2u);
}

TEST_F(UcpEngineTest, ReceivePortConnectionWithoutAConnectionName) {
  // Here the gateway listens and the simulator connects in, as on a receive port.
  uint16_t port = 0;
  const int listener = smsc_test::ListenLoopback(&port);
  ASSERT_GE(listener, 0);
  int status = -1;
  std::thread smsc([&] {
    // Run blocks until the simulator exits, so it runs on its own thread while this one accepts
    // and yields.
    status = sim_.Run("ucp_smsc_sim.py",
                      {"--connect", "127.0.0.1:" + std::to_string(port), "--mo",
                       "447700900555|12345|From afar", "--report",
                       "447700900123|12345|010124120000|2"});
  });
  fd_ = smsc_test::AcceptOne(listener);
  ASSERT_GE(fd_, 0);
  // The receive connection thread's loop.
  for (int i = 0; i < 30 && UCPCheckLinkStatus(fd_, nullptr); ++i) UCPYield(fd_, nullptr, 1);
  smsc.join();
  smsc_test::CloseSocket(listener);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(UCPCheckLinkStatus(fd_, nullptr), 0);
  const auto calls = CallbackRecorder::Get().Received();
  ASSERT_EQ(calls.size(), 2u);
  // Without a name, the callback's connection field is empty.
  EXPECT_EQ(calls[0].connection, "");
  EXPECT_EQ(calls[0].text, "From afar");
  // A notification nobody here sent: passed on for the gateway to resolve.
  EXPECT_EQ(calls[1].flags, 0x24u);
  // No submit on this link matches the key, so message_id stays the SMSC's AdC:SCTS and the extra
  // field asks the gateway to resolve it.
  EXPECT_EQ(calls[1].message_id, "447700900123:010124120000");
  EXPECT_NE(calls[1].extra.find("ResolveReceiptID=Yes"), std::string::npos);
  EXPECT_NE(calls[1].text.find("stat:UNDELIV"), std::string::npos);
}

// ---- hostile SMSCs ----

class UcpHostileTest : public UcpEngineTest {
 protected:
  // The engine connects to a plain listener, so peer_ plays the SMSC and sends raw bytes; there is
  // no login.
  void SetUp() override {
    UcpEngineTest::SetUp();
    listener_ = smsc_test::ListenLoopback(&port_);
    // An ASSERT failure here ends the test before the engine is used.
    ASSERT_GE(listener_, 0);
    fd_ = smsc_test::NewTcpSocket();
    name_ = "UCP - hostile";
    ASSERT_EQ(UCPConnect(fd_, name_.c_str(), "127.0.0.1", port_), 0u);
    peer_ = smsc_test::AcceptOne(listener_);
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    // The peer and the listener are closed before the base class closes the engine's socket.
    smsc_test::CloseSocket(peer_);
    smsc_test::CloseSocket(listener_);
    UcpEngineTest::TearDown();
  }
  uint16_t port_ = 0;
  int listener_ = -1;
  int peer_ = -1;
};

TEST_F(UcpHostileTest, BadChecksumAndBadSyntaxAreNackedAndCounted) {
  // The first frame's length (35) is right but its checksum is not; the second declares 99
  // characters it does not have.
  ASSERT_TRUE(smsc_test::SendText(peer_, "\x02" "05/00035/O/31/0234765439845/0139/00\x03"
                                         "\x02" "06/00099/O/31/0234765439845/0139/A0\x03"));
  EXPECT_EQ(UCPYield(fd_, name_.c_str(), 0), 0u);
  const std::string answers = smsc_test::ReadFrames(peer_, 2);
  // Each NACK keeps the TRN of the frame it answers: EC 01 for the checksum, EC 02 for the syntax.
  EXPECT_NE(answers.find("05/00022/R/31/N/01//"), std::string::npos) << answers;
  EXPECT_NE(answers.find("06/00022/R/31/N/02//"), std::string::npos) << answers;
  // Two faults leave the link up.
  EXPECT_EQ(UCPCheckLinkStatus(fd_, name_.c_str()), 1);
}

TEST_F(UcpHostileTest, AnAnswerWithAnotherNumberIsNeverTakenForOurs) {
  // A short wait keeps the expected timeout quick.
  SetResponseWaitMsForTest(3000);
  std::thread smsc([&] {
    const std::string request = smsc_test::ReadFrames(peer_, 1);
    // The alert went with TRN 00; answer 57 instead, then nothing.
    smsc_test::SendText(peer_, EncodeFrame(MakeAck(57, 31, "")));
  });
  // The only answer has TRN 57, so the alert with TRN 00 times out.
  EXPECT_EQ(UCPEnquireLink(fd_, name_.c_str(), "u"), GADDRO_ERR_TIMEOUT);
  smsc.join();
  std::thread smsc2([&] {
    smsc_test::ReadFrames(peer_, 1);  // TRN 01
    // Both answers come in one write: a late ACK for TRN 00, then a NACK for TRN 01.
    smsc_test::SendText(peer_, EncodeFrame(MakeAck(0, 31, "")) + EncodeFrame(MakeNack(1, 31, 3)));
  });
  // A late answer to the earlier request is dropped; ours (a NACK) counts as
  // an answer for a keep-alive.
  EXPECT_EQ(UCPEnquireLink(fd_, name_.c_str(), "u"), 0u);
  smsc2.join();
}

// The ACK's system message "447700900123:010124120000" equals SmscMessageKey(AdC, SCTS) of the
// notification, which is how the receipt finds Q0009.
TEST_F(UcpHostileTest, AReceiptRightBehindTheSubmitsAnswerIsPlaced) {
  std::thread smsc([&] {
    smsc_test::ReadFrames(peer_, 1);  // the submit, TRN 00
    Frame note{0, false, kOtNotification, std::vector<std::string>(kFieldCount5x)};
    note.fields[kAdC] = "447700900123";
    note.fields[kOAdC] = "12345";
    note.fields[kSCTS] = "010124120000";
    note.fields[kDst] = "0";
    note.fields[kMT] = "3";
    // One write: the answer and the receipt arrive in one read.
    smsc_test::SendText(peer_, EncodeFrame(MakeAck(0, 51, "447700900123:010124120000")) +
                                   EncodeFrame(note));
  });
  // The receipt arrives in the same read as the answer, and is expected through the callback at
  // the next yield rather than lost.
  EXPECT_EQ(UCPSubmitMessage(fd_, name_.c_str(), "12345", "", "447700900123", 0, 0, "", "x", 0x02,
                             0, "OurMsgId=Q0009"),
            0u);
  smsc.join();
  ASSERT_TRUE(YieldUntilReceived(1));
  EXPECT_EQ(CallbackRecorder::Get().Received()[0].message_id, "Q0009");
}

TEST_F(UcpHostileTest, BytesWithoutEtxBeyondTheLargestFrameDropTheLink) {
  // An STX followed by more than kMaxFrameLength bytes and no ETX can never become a frame.
  std::string flood = "\x02" + std::string(kMaxFrameLength + 10, '7');
  std::thread smsc([&] { smsc_test::SendText(peer_, flood); });
  for (int i = 0; i < 120 && UCPCheckLinkStatus(fd_, name_.c_str()); ++i) {
    UCPYield(fd_, name_.c_str(), 1);
  }
  smsc.join();
  EXPECT_EQ(UCPCheckLinkStatus(fd_, name_.c_str()), 0);
  // Once the link is down, a submit fails at once with GADDRO_ERR_LINK.
  EXPECT_EQ(UCPSubmitMessage(fd_, name_.c_str(), "1", "", "447700900123", 0, 0, "", "x", 0, 0, ""),
            GADDRO_ERR_LINK);
}

TEST_F(UcpHostileTest, AClosedLinkFailsTheSubmitInsteadOfHanging) {
  std::thread smsc([&] {
    smsc_test::ReadFrames(peer_, 1);
    // The peer reads the submit and then closes without answering; peer_ is set to -1 on this
    // thread.
    smsc_test::CloseSocket(peer_);
    peer_ = -1;
  });
  EXPECT_EQ(UCPSubmitMessage(fd_, name_.c_str(), "1", "", "447700900123", 0, 0, "", "x", 0, 0, ""),
            GADDRO_ERR_LINK);
  smsc.join();
  EXPECT_EQ(UCPCheckLinkStatus(fd_, name_.c_str()), 0);
}

TEST_F(UcpHostileTest, RepeatedFaultsDropTheLink) {
  std::string junk;
  // Each "garbage" frame counts as a fault; GADDRO_MAX_FAULTS of them drop the link.
  for (int i = 0; i < GADDRO_MAX_FAULTS; ++i) junk += "\x02" "garbage\x03";
  ASSERT_TRUE(smsc_test::SendText(peer_, junk));
  for (int i = 0; i < 120 && UCPCheckLinkStatus(fd_, name_.c_str()); ++i) {
    UCPYield(fd_, name_.c_str(), 1);
  }
  EXPECT_EQ(UCPCheckLinkStatus(fd_, name_.c_str()), 0);
}

}  // namespace
}  // namespace gaddro
