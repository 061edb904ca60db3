// The server side of the engine against the npm smpp package as the client
// application (tools/node/esme_sim.js on loopback), and against a raw client
// for input no real one would send.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "libs/lurvin/lurvin_api.h"
#include "libs/lurvin/smpp_engine_test_support.h"

namespace lurvin {
namespace {

using test::CallbackRecorder;
using test::PeerEvent;

// Drives the server side of the engine over loopback. A node client (esme_sim.js) is controlled
// through text commands and reports PDUs as events, and a raw socket client sends malformed PDUs
// that no real client would. In each fixture test the gateway's role is played by calls to
// SMPPServerWaitForLogin, then SMPPServerAcceptLogin or a reject call, then repeated
// SMPPServerYield to serve incoming PDUs. CallbackRecorder captures what the engine hands to the
// gateway and supplies the status and message id the gateway answers with. Login holds what the
// engine reports for one bind request, so the test can pass the sequence, kind and version back
// when answering it.
struct Login {
  std::string account, password;
  unsigned sequence = 0, kind = 0, version = 0;
};

// Each test starts with a node client already connected and seen as connected, but not yet bound.
class EngineServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callbacks are installed before Reset, so a test never runs with last test's recorded
    // calls or answers.
    CallbackRecorder::Get().Install();
    CallbackRecorder::Get().Reset();
    uint16_t port = 0;
    listener_ = test::ListenLoopback(&port);
    ASSERT_GE(listener_, 0);
    // The client is started before the accept, since it connects to the port printed here.
    // AcceptOne waits only for a limited time.
    ASSERT_TRUE(esme_.Start("esme_sim.js", {"--port", std::to_string(port)}));
    fd_ = test::AcceptOne(listener_);
    ASSERT_GE(fd_, 0);
    PeerEvent connected;
    ASSERT_TRUE(esme_.WaitEvent("connected", &connected));
  }

  void TearDown() override {
    test::CloseSocket(fd_);
    test::CloseSocket(listener_);
  }

  // The 16- and 9-byte buffers bound how much of the account and password the engine may copy out.
  // Returns true when the engine reports a login.
  bool WaitForLogin(Login* login) {
    char account[16], password[9];
    const int got = SMPPServerWaitForLogin(fd_, nullptr, 10, account, sizeof account, password,
                                           sizeof password, &login->sequence, &login->kind,
                                           &login->version);
    login->account = account;
    login->password = password;
    return got != 0;
  }

  // The client binds and the gateway accepts.
  void Bind(const std::string& command, unsigned version = 0x34) {
    ASSERT_TRUE(esme_.Command("bind command=" + command +
                              " system_id=app password=pw interface_version=" +
                              std::to_string(version)));
    Login login;
    ASSERT_TRUE(WaitForLogin(&login));
    ASSERT_EQ(SMPPServerAcceptLogin(fd_, nullptr, login.sequence, login.kind, login.version), 0u);
    PeerEvent resp;
    ASSERT_TRUE(esme_.WaitEvent("bind_resp", &resp));
    ASSERT_EQ(resp.Get("status"), "0");
  }

  // Yields (wait 0) until cond holds; the closed flag goes to *closed.
  bool YieldUntil(const std::function<bool()>& cond, int* closed = nullptr) {
    // dummy lets callers that do not care about closing omit the pointer, while the engine always
    // gets a valid one.
    int dummy = 0;
    // The engine reads and answers the client's PDUs only inside SMPPServerYield, so each poll of
    // cond is preceded by one non-blocking yield.
    return test::Eventually([&] {
      SMPPServerYield(fd_, nullptr, 0, "app", closed ? closed : &dummy);
      return cond();
    });
  }

  // Sends a deliver_sm to the bound client as account "app", from 447700900002 to 5555. It returns
  // the status the client answered with, or the engine's own refusal.
  unsigned Deliver(const char* data, unsigned flags = 0, const char* receipt_id = "") {
    return SMPPServerSubmitMessage(fd_, nullptr, "app", "447700900002", "5555", 0, 0, "", data,
                                   flags, 0, receipt_id, 0, "");
  }

  int listener_ = -1;
  int fd_ = -1;
  test::NodePeer esme_;
};

TEST_F(EngineServerTest, LoginIsAcceptedWithKindAndVersion) {
  // interface_version 52 is 0x34, so the engine must report version 3.4, and the bind_resp must
  // echo 52 in sc_interface_version.
  ASSERT_TRUE(esme_.Command("bind command=bind_transceiver system_id=app password=pw "
                            "interface_version=52"));
  Login login;
  ASSERT_TRUE(WaitForLogin(&login));
  EXPECT_EQ(login.account, "app");
  EXPECT_EQ(login.password, "pw");
  EXPECT_EQ(login.kind, LURVIN_BIND_TRANSCEIVER);
  EXPECT_EQ(login.version, LURVIN_VERSION_34);
  ASSERT_EQ(SMPPServerAcceptLogin(fd_, nullptr, login.sequence, login.kind, login.version), 0u);
  PeerEvent resp;
  ASSERT_TRUE(esme_.WaitEvent("bind_resp", &resp));
  EXPECT_EQ(resp.Get("status"), "0");
  EXPECT_EQ(resp.Get("system_id"), "SMSC");
  EXPECT_EQ(resp.Get("tlv.sc_interface_version"), "52");
}

TEST_F(EngineServerTest, LoginIsRejectedAndNothingIsServedBeforeIt) {
  // A submit before any bind is refused while the engine waits for the bind.
  ASSERT_TRUE(esme_.Command("submit source_addr=1 destination_addr=2 short_message=41"));
  // interface_version 51 is 0x33, which maps to LURVIN_VERSION_33.
  ASSERT_TRUE(esme_.Command("bind command=bind_receiver system_id=app password=bad "
                            "interface_version=51"));
  Login login;
  ASSERT_TRUE(WaitForLogin(&login));
  EXPECT_EQ(login.kind, LURVIN_BIND_RECEIVER);
  EXPECT_EQ(login.version, LURVIN_VERSION_33);
  PeerEvent early;
  ASSERT_TRUE(esme_.WaitEvent("submit_resp", &early));
  EXPECT_EQ(early.Get("status"), "4");
  EXPECT_TRUE(CallbackRecorder::Get().ServerReceived().empty());

  ASSERT_EQ(SMPPServerRejectLogin(fd_, nullptr, login.sequence, login.kind), 0u);
  PeerEvent resp;
  ASSERT_TRUE(esme_.WaitEvent("bind_resp", &resp));
  // A plain rejection answers with 13 (0x0D, bind failed).
  EXPECT_EQ(resp.Get("status"), "13");
}

// A refusal the client's credentials did not cause says so: the gateway's
// account store failed, try again later.
TEST_F(EngineServerTest, LoginIsRejectedWithTheStatusGiven) {
  ASSERT_TRUE(esme_.Command("bind command=bind_transceiver system_id=app password=pw "
                            "interface_version=52"));
  Login login;
  ASSERT_TRUE(WaitForLogin(&login));
  // Status 0 would be a success, so it is refused as a bad argument and nothing is sent. The call
  // that follows still answers the same pending bind.
  EXPECT_EQ(SMPPServerRejectLoginStatus(fd_, nullptr, login.sequence, login.kind, 0),
            LURVIN_ERR_ARGUMENT);
  ASSERT_EQ(SMPPServerRejectLoginStatus(fd_, nullptr, login.sequence, login.kind, 0x08), 0u);
  PeerEvent resp;
  ASSERT_TRUE(esme_.WaitEvent("bind_resp", &resp));
  EXPECT_EQ(resp.Get("status"), "8");
}

TEST_F(EngineServerTest, SubmissionsReachTheServerCallback) {
  Bind("bind_transmitter");
  CallbackRecorder& recorder = CallbackRecorder::Get();
  // The short_message hex spells "Hello". service_type and validity_period must come through in
  // the extra text as "ServiceType=CMT; Validity=…", and registered_delivery=1 must come through
  // as flags 0x02.
  ASSERT_TRUE(esme_.Command("submit source_addr=447700900001 destination_addr=447700900002 "
                            "registered_delivery=1 service_type=CMT "
                            "validity_period=000001000000000R short_message=48656C6C6F"));
  ASSERT_TRUE(YieldUntil([&] { return recorder.ServerReceived().size() == 1; }));
  const auto call = recorder.ServerReceived()[0];
  EXPECT_EQ(call.connection, "127.0.0.1|app");
  EXPECT_EQ(call.sender, "447700900001");
  EXPECT_EQ(call.recipient, "447700900002");
  EXPECT_EQ(call.text, "Hello");
  EXPECT_EQ(call.binary, 0);
  EXPECT_EQ(call.flags, 0x02u);
  EXPECT_EQ(call.extra, "ServiceType=CMT; Validity=000001000000000R");
  PeerEvent resp;
  ASSERT_TRUE(esme_.WaitEvent("submit_resp", &resp));
  EXPECT_EQ(resp.Get("status"), "0");
  // The message id comes from the recorder's default, "MSG1", set by Reset.
  EXPECT_EQ(resp.Get("message_id"), "MSG1");

  // Septets behind a header reach the gateway packed; a refusal reaches the
  // client as it stands.
  recorder.server_status = 0x58;
  // esm_class 64 sets the UDH indicator, so the first six bytes 050003A70201 are the header and
  // 6869 ("hi") is the text. The header is 48 bits, so one fill bit brings it to 49, the next
  // septet boundary. 'h' (0x68) shifted left by one gives D0, and 'i' (0x69) fills the next byte,
  // giving D069.
  ASSERT_TRUE(esme_.Command("submit source_addr=1 destination_addr=2 esm_class=64 "
                            "data_coding=0 short_message=050003A702016869"));
  ASSERT_TRUE(YieldUntil([&] { return recorder.ServerReceived().size() == 2; }));
  const auto binary = recorder.ServerReceived()[1];
  EXPECT_EQ(binary.binary, 1);
  EXPECT_EQ(binary.udh, "050003A70201");
  EXPECT_EQ(binary.text, "D069");  // fill bit, then h and i
  ASSERT_TRUE(esme_.WaitEvent("submit_resp", &resp));
  // server_status 0x58 is decimal 88, and it is passed back unchanged as the submit_resp status.
  EXPECT_EQ(resp.Get("status"), "88");
}

TEST_F(EngineServerTest, ReceiverBindCannotSubmit) {
  Bind("bind_receiver");
  ASSERT_TRUE(esme_.Command("submit source_addr=1 destination_addr=2 short_message=41"));
  std::vector<PeerEvent> resp;
  // The submit_resp only appears after a yield has read and refused the submit, so the events are
  // collected inside the yield loop.
  ASSERT_TRUE(YieldUntil([&] {
    resp = esme_.TakeAll("submit_resp");
    return !resp.empty();
  }));
  EXPECT_EQ(resp[0].Get("status"), "4");
  EXPECT_TRUE(CallbackRecorder::Get().ServerReceived().empty());
}

TEST_F(EngineServerTest, DeliveriesAndReceiptsReachTheClient) {
  Bind("bind_transceiver");
  EXPECT_EQ(Deliver("Hello"), 0u);
  PeerEvent deliver;
  ASSERT_TRUE(esme_.WaitEvent("deliver", &deliver));
  EXPECT_EQ(deliver.Get("source_addr"), "447700900002");
  EXPECT_EQ(deliver.Get("destination_addr"), "5555");
  EXPECT_EQ(deliver.Get("short_message"), "48656C6C6F");
  EXPECT_EQ(deliver.Get("esm_class"), "0");

  // The simulator now answers deliveries with status 88, and Deliver must return it as 0x58.
  ASSERT_TRUE(esme_.Command("deliver_status value=88"));
  EXPECT_EQ(Deliver("again"), 0x58u);
  ASSERT_TRUE(esme_.WaitEvent("deliver", &deliver));

  // With flags 0x0C and receipt id R1, the deliver_sm goes out as a receipt: esm_class 4,
  // receipted_message_id R1 and message_state 2.
  EXPECT_EQ(Deliver("id:R1 stat:DELIVRD", 0x0C, "R1"), 0u);
  ASSERT_TRUE(esme_.WaitEvent("deliver", &deliver));
  EXPECT_EQ(deliver.Get("esm_class"), "4");
  EXPECT_EQ(deliver.Get("tlv.receipted_message_id"), "R1");
  EXPECT_EQ(deliver.Get("tlv.message_state"), "2");
}

TEST_F(EngineServerTest, TransmitterBindGetsNoDeliveries) {
  Bind("bind_transmitter");
  // A transmitter bind takes no deliveries, so the engine refuses locally with 0x04 and sends
  // nothing.
  EXPECT_EQ(Deliver("Hello"), 0x04u);
}

TEST_F(EngineServerTest, EnquireLinkAndUnbindFromTheClient) {
  Bind("bind_transceiver");
  EXPECT_EQ(SMPPServerEnquireLink(fd_, nullptr), 0u);
  PeerEvent event;
  ASSERT_TRUE(esme_.WaitEvent("enquire_link", &event));

  ASSERT_TRUE(esme_.Command("enquire"));
  std::vector<PeerEvent> answers;
  ASSERT_TRUE(YieldUntil([&] {
    answers = esme_.TakeAll("enquire_resp");
    return !answers.empty();
  }));
  EXPECT_EQ(answers[0].Get("status"), "0");

  ASSERT_TRUE(esme_.Command("unbind"));
  int closed = 0;
  // The client's unbind is answered inside a yield, and that yield sets closed to 1.
  ASSERT_TRUE(YieldUntil([&] { return closed == 1; }, &closed));
  ASSERT_TRUE(esme_.WaitEvent("unbind_resp", &event));
  EXPECT_EQ(event.Get("status"), "0");
  bool asked_to_close = false;
  bool saw_activity = false;
  // The activity callback must have reported this fd both as plain activity (0) and as a close
  // request (1).
  for (const auto& [fd, close_request] : CallbackRecorder::Get().Activity()) {
    if (fd != fd_) continue;
    asked_to_close = asked_to_close || close_request == 1;
    saw_activity = saw_activity || close_request == 0;
  }
  EXPECT_TRUE(asked_to_close);
  EXPECT_TRUE(saw_activity);
}

// ---- a raw client for what no real one sends ----

std::vector<uint8_t> SubmitHead() {
  // service_type "", source 1/1 "123", dest 1/1 ...
  return test::Bytes("00" "0101" "31323300" "0101");
}

// Takes head by value and returns it with the hex tail's bytes appended, so each case builds on a
// fresh copy of SubmitHead.
std::vector<uint8_t> With(std::vector<uint8_t> head, const std::string& tail_hex) {
  for (uint8_t b : test::Bytes(tail_hex)) head.push_back(b);
  return head;
}

TEST(EngineServerRawTest, HostileInputGetsGenericNackOrClosesTheSession) {
  // Every case uses command 0x04 (submit_sm) with sequence 5, except the unknown command 0x77. The
  // generic_nack must carry the status listed in the case and echo sequence 5. Only the two bad
  // command_length cases, where the stream can no longer be framed, must close the session.
  const std::string rest = "343500" "000000" "00" "00" "00000000";  // dest .. sm_default_msg_id
  const struct {
    const char* name;
    std::vector<uint8_t> pdu;
    uint32_t nack_status;
    bool closes;
  } cases[] = {
      {"destination_addr without NUL", test::RawPdu(0x04, 0, 5, With(SubmitHead(), "3435")),
       0x0B, false},
      {"sm_length past the body", test::RawPdu(0x04, 0, 5, With(SubmitHead(), rest + "C8" "4142")),
       0x01, false},
      {"optional parameter past the body",
       test::RawPdu(0x04, 0, 5, With(SubmitHead(), rest + "01" "41" "0204000A" "00")), 0xC0, false},
      {"unknown command", test::RawPdu(0x77, 0, 5, {}), 0x03, false},
      {"command_length under 16", test::RawPdu(0x04, 0, 5, {}, 12), 0x02, true},
      {"command_length over the cap", test::RawPdu(0x04, 0, 5, {}, 0x7FFFFFFF), 0x02, true},
  };
  // Every case gets its own listener, connection and bind, so a closed session in one case cannot
  // affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    int listener = test::ListenLoopback(&port);
    ASSERT_GE(listener, 0);
    int client = test::ConnectLoopback(port);
    int fd = test::AcceptOne(listener);
    ASSERT_GE(fd, 0);
    // A raw bind_transceiver (0x09) with sequence 1. The engine must report it as a login, and it
    // must be accepted before the faulty PDU is sent.
    ASSERT_TRUE(test::SendBytes(client, test::RawPdu(0x09, 0, 1, test::Bytes("61707000" "707700" "00" "34" "0000" "00"))));
    char account[16], password[9];
    unsigned sequence = 0, kind = 0, version = 0;
    ASSERT_EQ(SMPPServerWaitForLogin(fd, nullptr, 10, account, sizeof account, password,
                                     sizeof password, &sequence, &kind, &version),
              1);
    ASSERT_EQ(SMPPServerAcceptLogin(fd, nullptr, sequence, kind, version), 0u);
    // A response's command_id is the request's with the top bit set, so 0x80000009 is the
    // bind_transceiver_resp.
    ASSERT_EQ(test::U32At(test::ReadPdu(client), 4), 0x80000009u);

    ASSERT_TRUE(test::SendBytes(client, c.pdu));
    int closed = 0;
    std::vector<uint8_t> nack;
    ASSERT_TRUE(test::Eventually([&] {
      SMPPServerYield(fd, nullptr, 0, "app", &closed);
      nack = test::ReadPdu(client, 10);
      return !nack.empty();
    }));
    // 0x80000000 is generic_nack. The status is at offset 8 and the sequence at offset 12.
    EXPECT_EQ(test::U32At(nack, 4), 0x80000000u);
    EXPECT_EQ(test::U32At(nack, 8), c.nack_status);
    EXPECT_EQ(test::U32At(nack, 12), 5u);
    // The test yields once more so that any close the engine chose is reflected in closed before
    // it is checked.
    SMPPServerYield(fd, nullptr, 0, "app", &closed);
    EXPECT_EQ(closed, c.closes ? 1 : 0);
    test::CloseSocket(client);
    test::CloseSocket(fd);
    test::CloseSocket(listener);
  }
}

TEST(EngineServerRawTest, RepeatedFaultsCloseTheSession) {
  uint16_t port = 0;
  int listener = test::ListenLoopback(&port);
  int client = test::ConnectLoopback(port);
  int fd = test::AcceptOne(listener);
  ASSERT_GE(fd, 0);
  // Binds as transmitter (0x02). The bind_resp checked below is 0x80000002.
  ASSERT_TRUE(test::SendBytes(client, test::RawPdu(0x02, 0, 1, test::Bytes("61707000" "707700" "00" "34" "0000" "00"))));
  char account[16], password[9];
  unsigned sequence = 0, kind = 0, version = 0;
  ASSERT_EQ(SMPPServerWaitForLogin(fd, nullptr, 10, account, sizeof account, password,
                                   sizeof password, &sequence, &kind, &version),
            1);
  ASSERT_EQ(SMPPServerAcceptLogin(fd, nullptr, sequence, kind, version), 0u);
  ASSERT_EQ(test::U32At(test::ReadPdu(client), 4), 0x80000002u);
  int closed = 0;
  // Commands we do not handle are refused, not held against the client;
  // bodies that cannot be read are, five in a row.
  for (uint32_t i = 0; i < 10; ++i) {
    // The session must stay open through the tenth send, so it closes only on the fifth unreadable
    // body in a row.
    EXPECT_EQ(closed, 0);
    // The first five PDUs are cancel_sm (0x08), which is refused but not counted. The next five
    // are submit_sm with an unreadable two-byte body, sequences 15 to 19, and each one counts as a
    // fault.
    const uint32_t command = i < 5 ? 0x08 /* cancel_sm */ : 0x04;
    ASSERT_TRUE(test::SendBytes(client, test::RawPdu(command, 0, 10 + i, test::Bytes("0001"))));
    std::vector<uint8_t> nack;
    ASSERT_TRUE(test::Eventually([&] {
      SMPPServerYield(fd, nullptr, 0, "app", &closed);
      nack = test::ReadPdu(client, 10);
      return !nack.empty();
    }));
    EXPECT_EQ(test::U32At(nack, 4), 0x80000000u);
  }
  SMPPServerYield(fd, nullptr, 0, "app", &closed);
  EXPECT_EQ(closed, 1);
  test::CloseSocket(client);
  test::CloseSocket(fd);
  test::CloseSocket(listener);
}

}  // namespace
}  // namespace lurvin
