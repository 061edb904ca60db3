// The client side of the engine against the npm smpp package as the SMSC
// (tools/node/smsc_sim.js on loopback), and against a raw peer for input
// no real SMSC would send.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>
#include <string>

#include "libs/lurvin/lurvin_api.h"
#include "libs/lurvin/smpp_engine_test_support.h"

namespace lurvin {
namespace {

using test::CallbackRecorder;
using test::PeerEvent;

constexpr unsigned kReceiver = LURVIN_BIND_RECEIVER;
constexpr unsigned kTransmitter = LURVIN_BIND_TRANSMITTER;
constexpr unsigned kTransceiver = LURVIN_BIND_TRANSCEIVER;

// Uppercase hex of each byte, high nibble first: "Hi" gives "4869", the form in which the
// simulator reports message bodies.
std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// done is read atomically with acquire ordering, because the engine updates it and the test reads
// the result fields only after it sees 1.
bool Done(const SMPPAsyncSubmit& p) { return __atomic_load_n(&p.done, __ATOMIC_ACQUIRE) == 1; }

class EngineClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CallbackRecorder::Get().Install();
    CallbackRecorder::Get().Reset();
    // Naming the connection after the test keeps each test's connection and its notifications
    // apart from those of earlier tests.
    conn_ = std::string("SMPP - ") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Port 0 lets the simulator pick a free port, which it announces in its listening event.
    ASSERT_TRUE(smsc_.Start("smsc_sim.js", {"--port", "0"}));
    PeerEvent listening;
    ASSERT_TRUE(smsc_.WaitEvent("listening", &listening));
    port_ = static_cast<unsigned>(std::stoul(listening.Get("port")));
  }

  void TearDown() override { test::CloseSocket(fd_); }

  // A new socket, connected and bound; the bind's result.
  unsigned Bind(unsigned kind, unsigned version = LURVIN_VERSION_34) {
    // Any earlier socket is closed first, so a test can bind several times in a row, each time on
    // a fresh connection.
    test::CloseSocket(fd_);
    fd_ = test::NewTcpSocket();
    // EXPECT rather than ASSERT, because this method returns a value; after a failed connect the
    // bind is still tried, and the caller checks its status.
    EXPECT_EQ(SMPPConnect(fd_, conn_.c_str(), "127.0.0.1", port_), 0u);
    return SMPPBind(fd_, nullptr, conn_.c_str(), version, kind, "gw", "secret", "SMS");
  }

  unsigned Submit(const char* data, std::string* id = nullptr, const char* extra = "",
                  unsigned flags = 0, int binary = 0, unsigned dcs = 0) {
    // Prefilled with "junk" so a test can tell whether the engine wrote the id; a refused submit
    // leaves it empty.
    char buffer[LURVIN_MAX_MESSAGE_ID + 1] = "junk";
    unsigned status = SMPPSubmitMessage(fd_, nullptr, conn_.c_str(), LURVIN_VERSION_34, "Zint",
                                        "447700900123", 0, dcs, "", data, flags, binary, buffer,
                                        sizeof buffer, "Q1", extra);
    if (id) *id = buffer;
    return status;
  }

  unsigned SubmitAsync(SMPPAsyncSubmit* pending, const char* data = "x") {
    // No id buffer is passed; the status and the id arrive in *pending.
    return SMPPSubmitMessageAsync(fd_, nullptr, conn_.c_str(), LURVIN_VERSION_34, "Zint",
                                  "447700900123", 0, 0, "", data, 0, 0, nullptr, 0, "Q", "",
                                  pending);
  }

  // Yields (wait 0) until cond holds; the link-lost flag goes to *lost.
  bool YieldUntil(const std::function<bool()>& cond, int* lost = nullptr) {
    int dummy = 0;
    return test::Eventually([&] {
      // With a wait of 0, each yield handles whatever has arrived without blocking, and Eventually
      // repeats until cond holds or it gives up.
      SMPPYield(fd_, nullptr, conn_.c_str(), LURVIN_VERSION_34, 0, lost ? lost : &dummy);
      return cond();
    });
  }

  test::NodePeer smsc_;
  unsigned port_ = 0;
  int fd_ = -1;
  std::string conn_;
};

// A long yield with a wake descriptor ends once the descriptor is readable
// and leaves the link as it was.
TEST_F(EngineClientTest, YieldWakeEndsTheWaitEarly) {
  ASSERT_EQ(Bind(kTransmitter), 0u);
  const int wake = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  int lost = 0;
  // With a wait of 0 the call returns at once, even though the descriptor is not yet readable.
  EXPECT_EQ(SMPPYieldWake(fd_, nullptr, conn_.c_str(), LURVIN_VERSION_34, 0, wake, &lost), 0u);
  auto yield = std::async(std::launch::async, [&] {
    return SMPPYieldWake(fd_, nullptr, conn_.c_str(), LURVIN_VERSION_34, 3600, wake, &lost);
  });
  const uint64_t one = 1;
  // The write makes the eventfd readable, which should end the hour-long yield running on the
  // other thread.
  ASSERT_EQ(write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  // An hour's wait that ends at all was ended by the wake.
  ASSERT_EQ(yield.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_EQ(yield.get(), 0u);
  EXPECT_EQ(lost, 0);
  std::string id;
  // A later submit still succeeds, showing that the wake left the bound link in place.
  EXPECT_EQ(Submit("after the wake", &id), 0u);
  EXPECT_FALSE(id.empty());
  close(wake);
}

TEST_F(EngineClientTest, BindKindsAndVersions) {
  const struct {
    unsigned kind;
    unsigned version;
    const char* command;
  } cases[] = {
      {kReceiver, LURVIN_VERSION_33, "bind_receiver"},
      {kTransmitter, LURVIN_VERSION_34, "bind_transmitter"},
      {kTransceiver, LURVIN_VERSION_34, "bind_transceiver"},
      {kTransceiver, LURVIN_VERSION_33, "bind_transceiver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Each case binds on a fresh socket; the simulator's bind event reports the command and the
    // fields the engine sent.
    ASSERT_EQ(Bind(c.kind, c.version), 0u);
    PeerEvent bind;
    ASSERT_TRUE(smsc_.WaitEvent("bind", &bind));
    EXPECT_EQ(bind.Get("command"), c.command);
    EXPECT_EQ(bind.Get("interface_version"), std::to_string(c.version));
    EXPECT_EQ(bind.Get("system_id"), "gw");
    EXPECT_EQ(bind.Get("password"), "secret");
    EXPECT_EQ(bind.Get("system_type"), "SMS");
    // The link status is 1 while bound and 0 once the unbind has been answered.
    EXPECT_EQ(SMPPCheckLinkStatus(fd_, nullptr, conn_.c_str()), 1);
    EXPECT_EQ(SMPPUnbind(fd_, nullptr, conn_.c_str(), c.version), 0u);
    PeerEvent unbind;
    EXPECT_TRUE(smsc_.WaitEvent("unbind", &unbind));
    EXPECT_EQ(SMPPCheckLinkStatus(fd_, nullptr, conn_.c_str()), 0);
  }

  // The simulator refuses the next bind with status 14, which is 0x0E; the engine returns that
  // status unchanged and leaves the link down.
  ASSERT_TRUE(smsc_.Command("bind_status value=14"));
  EXPECT_EQ(Bind(kTransmitter), 0x0Eu);
  // rfind with position 0 can only match at the start, so this checks that the text begins with
  // the status name.
  EXPECT_EQ(std::string(SMPPErrorText(0x0E)).rfind("ESME_RINVPASWD", 0), 0u);
  EXPECT_EQ(SMPPCheckLinkStatus(fd_, nullptr, conn_.c_str()), 0);
}

TEST_F(EngineClientTest, SubmitWaitsForItsResponse) {
  ASSERT_EQ(Bind(kTransmitter), 0u);
  std::string id;
  // Flags 0x02 reach the SMSC as registered_delivery 1, and "Zint" arrives with source_addr_ton 5.
  // The extra text's ServiceType, Validity and SMPPOption_0204 entries become service_type, a
  // relative validity_period and the TLV with tag 0x0204, whose value 0007 reads as 7.
  ASSERT_EQ(Submit("Hello", &id, "ServiceType=CMT; Validity=2d; SMPPOption_0204=0007", 0x02), 0u);
  EXPECT_EQ(id, "ID1");
  PeerEvent submit;
  ASSERT_TRUE(smsc_.WaitEvent("submit", &submit));
  EXPECT_EQ(submit.Get("source_addr"), "Zint");
  EXPECT_EQ(submit.Get("source_addr_ton"), "5");
  EXPECT_EQ(submit.Get("destination_addr"), "447700900123");
  EXPECT_EQ(submit.Get("short_message"), Hex("Hello"));
  EXPECT_EQ(submit.Get("registered_delivery"), "1");
  EXPECT_EQ(submit.Get("service_type"), "CMT");
  // In SMPP's relative time format YYMMDDhhmmsstnnR, a validity of 2d puts 02 in the day field.
  EXPECT_EQ(submit.Get("validity_period"), "000002000000000R");
  EXPECT_EQ(submit.Get("tlv.user_message_reference"), "7");

  // Data beyond 254 octets travels as message_payload.
  const std::string long_hex(600, 'A');
  // binary=1 means the data is hex: 600 hex digits are 300 octets, more than 254, so they travel
  // in message_payload and short_message stays empty.
  ASSERT_EQ(Submit(long_hex.c_str(), &id, "", 0, 1, 0x04), 0u);
  ASSERT_TRUE(smsc_.WaitEvent("submit", &submit));
  EXPECT_EQ(submit.Get("tlv.message_payload"), long_hex);
  EXPECT_EQ(submit.Get("short_message"), "");

  // The SMSC's verdicts come back as they are.
  for (unsigned status : {0x58u, 0x0Bu}) {
    // The simulator answers the next submit with this status; 0x58 is 88 in decimal.
    ASSERT_TRUE(smsc_.Command("status value=" + std::to_string(status)));
    EXPECT_EQ(Submit("Hello", &id), status);
    // The "junk" prefill becomes an empty id when the submit is refused, and the refusal leaves
    // the link up.
    EXPECT_EQ(id, "");
  }
  EXPECT_EQ(SMPPCheckLinkStatus(fd_, nullptr, conn_.c_str()), 1);
}

TEST_F(EngineClientTest, WindowedSubmitsCompleteOutOfOrder) {
  ASSERT_EQ(Bind(kTransceiver), 0u);
  // The simulator holds three submits and answers them third, first, second. Each answer is
  // matched to its own submit, so the ids still follow submit order.
  ASSERT_TRUE(smsc_.Command("hold count=3 order=3,1,2"));
  SMPPAsyncSubmit pending[4] = {};
  // Each async submit returns 0 at once; its result only arrives while the test yields.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SubmitAsync(&pending[i]), 0u);
  ASSERT_TRUE(YieldUntil([&] { return Done(pending[0]) && Done(pending[1]) && Done(pending[2]); }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pending[i].command_status, 0u);
    EXPECT_EQ(pending[i].has_message_id, 1);
    EXPECT_EQ(std::string(pending[i].message_id), "ID" + std::to_string(i + 1));
  }
  ASSERT_TRUE(smsc_.Command("status value=88"));
  ASSERT_EQ(SubmitAsync(&pending[3]), 0u);
  ASSERT_TRUE(YieldUntil([&] { return Done(pending[3]); }));
  // Status 88 is 0x58; the async result carries the refusal and no message id.
  EXPECT_EQ(pending[3].command_status, 0x58u);
  EXPECT_EQ(pending[3].has_message_id, 0);

  bool woken = false;
  // A completed async submit also raises LURVIN_NOTIFY_SUBMIT_DONE naming this connection.
  for (const auto& [connection, what] : CallbackRecorder::Get().Notifications()) {
    woken = woken || (connection == conn_ && what == LURVIN_NOTIFY_SUBMIT_DONE);
  }
  EXPECT_TRUE(woken);
}

// The late acceptances told to the gateway: "connection name id".
std::mutex g_late_lock;
std::vector<std::string> g_late;

void RecordLate(const char* connection, const char* name, const char* id) {
  std::lock_guard<std::mutex> guard(g_late_lock);
  g_late.push_back(std::string(connection) + " " + name + " " + id);
}

// Returns a copy, so the caller can compare it without holding the lock.
std::vector<std::string> Late() {
  std::lock_guard<std::mutex> guard(g_late_lock);
  return g_late;
}

// A submit answered after its time ran out (both kinds of submit) still
// times out, and its acceptance is told once, with the queue file's name;
// a late refusal is not told.
TEST_F(EngineClientTest, ALateAcceptanceIsToldWithItsFile) {
  // Set before binding so that late answers on this connection reach RecordLate; the test resets
  // it to nullptr at its end.
  SMPPSetLateSubmitCallback(RecordLate);
  ASSERT_EQ(Bind(kTransceiver), 0u);
  // A one-second timeout against a 1500 ms answer delay makes both submits below time out before
  // their answers come.
  SMPPSetCommandTimeout(conn_.c_str(), 1);
  ASSERT_TRUE(smsc_.Command("delay ms=1500"));
  std::string id;
  EXPECT_EQ(Submit("sync", &id), static_cast<unsigned>(LURVIN_ERR_TIMEOUT));
  SMPPAsyncSubmit pending = {};
  pending.command_timeout = 1;
  ASSERT_EQ(SubmitAsync(&pending), 0u);
  ASSERT_TRUE(YieldUntil([&] { return Done(pending); }));
  EXPECT_EQ(pending.command_status, static_cast<unsigned>(LURVIN_ERR_TIMEOUT));
  // Both answers arrive about half a second later. Each is reported as the connection, the queue
  // file's name (Q1 for the sync submit, Q for the async one) and the SMSC's id.
  ASSERT_TRUE(YieldUntil([&] { return Late().size() == 2; }));
  EXPECT_EQ(Late(), (std::vector<std::string>{conn_ + " Q1 ID1", conn_ + " Q ID2"}));

  // From here the simulator refuses with 88 (0x58); this refusal also comes late, and it must not
  // be reported.
  ASSERT_TRUE(smsc_.Command("status value=88"));
  pending = {};
  pending.command_timeout = 1;
  ASSERT_EQ(SubmitAsync(&pending), 0u);
  PeerEvent submit;
  // Three submit events in all: the sync and async submits above, then this one.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(smsc_.WaitEvent("submit", &submit));
  ASSERT_TRUE(YieldUntil([&] { return Done(pending); }));
  // A submit sent after it and waited for long enough is answered after
  // it: once that answer is in, the refusal has been read.
  SMPPSetCommandTimeout(conn_.c_str(), 10);
  // With a 10 s timeout this submit outlasts the delay. Its answer comes after the refusal's, so
  // by now the refusal has been read, yet Late still holds two entries.
  EXPECT_EQ(Submit("after", &id), 0u);
  EXPECT_EQ(Late().size(), 2u);
  SMPPSetLateSubmitCallback(nullptr);
}

TEST_F(EngineClientTest, LinkLossCompletesEveryWaiter) {
  ASSERT_EQ(Bind(kTransmitter), 0u);
  // The simulator takes the next four submits without answering, so all four are still waiting
  // when the link drops.
  ASSERT_TRUE(smsc_.Command("silent count=4"));
  SMPPAsyncSubmit pending[3] = {};
  for (auto& p : pending) ASSERT_EQ(SubmitAsync(&p), 0u);
  // The sync submit blocks, so it runs on another thread while the three async ones wait as well.
  auto waiting = std::async(std::launch::async, [&] { return Submit("sync"); });
  PeerEvent submit;
  // Waiting for all four submit events ensures each one was sent before the drop.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(smsc_.WaitEvent("submit", &submit));
  ASSERT_TRUE(smsc_.Command("drop"));

  int lost = 0;
  // The yield that sees the drop sets lost to 1, and every waiter, the blocked sync call included,
  // ends with LURVIN_ERR_LINK.
  ASSERT_TRUE(YieldUntil([&] { return lost == 1; }, &lost));
  for (auto& p : pending) {
    EXPECT_TRUE(Done(p));
    EXPECT_EQ(p.command_status, LURVIN_ERR_LINK);
  }
  EXPECT_EQ(waiting.get(), LURVIN_ERR_LINK);
  EXPECT_EQ(SMPPCheckLinkStatus(fd_, nullptr, conn_.c_str()), 0);
  SMPPAsyncSubmit late = {};
  // On a dead link the async submit is refused at once and pending is left untouched, with done
  // still 0.
  EXPECT_NE(SubmitAsync(&late), 0u);
  EXPECT_EQ(late.done, 0);
}

TEST_F(EngineClientTest, TimedOutAndAbandonedSubmitsComplete) {
  ASSERT_EQ(Bind(kTransmitter), 0u);
  // Neither submit is answered, so only the timeout and the abandon flag can complete them.
  ASSERT_TRUE(smsc_.Command("silent count=2"));
  SMPPAsyncSubmit timed = {};
  timed.command_timeout = 1;
  SMPPAsyncSubmit abandoned = {};
  ASSERT_EQ(SubmitAsync(&timed), 0u);
  ASSERT_EQ(SubmitAsync(&abandoned), 0u);
  __atomic_store_n(&abandoned.abandoned, 1, __ATOMIC_RELEASE);
  EXPECT_EQ(SMPPCheckLinkStatus(fd_, nullptr, conn_.c_str()), 1);
  // The link status check above completed the abandoned submit with LURVIN_ERR_ABANDONED without
  // any yield.
  ASSERT_TRUE(Done(abandoned));
  EXPECT_EQ(abandoned.command_status, LURVIN_ERR_ABANDONED);

  // The timed submit completes on a yield once its one-second command_timeout has passed.
  ASSERT_TRUE(YieldUntil([&] { return Done(timed); }));
  EXPECT_EQ(timed.command_status, LURVIN_ERR_TIMEOUT);
  // A late answer would match nothing; the link itself is fine.
  EXPECT_EQ(SMPPCheckLinkStatus(fd_, nullptr, conn_.c_str()), 1);
  EXPECT_EQ(Submit("next"), 0u);
}

TEST_F(EngineClientTest, EnquireLinkBothWays) {
  ASSERT_EQ(Bind(kTransceiver), 0u);
  EXPECT_EQ(SMPPEnquireLink(fd_, nullptr, conn_.c_str(), LURVIN_VERSION_34), 0u);
  PeerEvent event;
  EXPECT_TRUE(smsc_.WaitEvent("enquire_link", &event));

  // The simulator sends its own enquire_link. The engine answers it while the test yields, and
  // TakeAll collects the simulator's enquire_resp events.
  ASSERT_TRUE(smsc_.Command("enquire"));
  std::vector<PeerEvent> answers;
  ASSERT_TRUE(YieldUntil([&] {
    answers = smsc_.TakeAll("enquire_resp");
    return !answers.empty();
  }));
  EXPECT_EQ(answers[0].Get("status"), "0");
}

TEST_F(EngineClientTest, ReceivedMessagesAndReceiptsReachTheCallback) {
  ASSERT_EQ(Bind(kTransceiver), 0u);
  CallbackRecorder& recorder = CallbackRecorder::Get();
  const std::string receipt = "id:ID9 sub:001 dlvrd:001 stat:DELIVRD err:000 text:";
  // A plain message reaches the callback with flags 0, not binary, and its service_type appears as
  // ServiceType in extra.
  ASSERT_TRUE(smsc_.Command("deliver source_addr=447700900002 destination_addr=5555 "
                            "service_type=CMT short_message=" + Hex("Hello")));
  // A receipt carrying receipted_message_id: the callback gets that id, flags 0x0C, and extra
  // entries naming the id.
  ASSERT_TRUE(smsc_.Command("deliver source_addr=447700900002 destination_addr=Zint esm_class=4 "
                            "receipted_message_id=ID9 message_state=2 short_message=" +
                            Hex(receipt)));
  // A receipt with esm_class 4 but no receipted_message_id: ID8 is taken from the text "id:ID8",
  // and the flags are 0x24.
  ASSERT_TRUE(smsc_.Command("deliver source_addr=447700900002 destination_addr=5555 "
                            "esm_class=4 short_message=" + Hex("id:ID8 stat:EXPIRED")));
  ASSERT_TRUE(YieldUntil([&] { return recorder.Received().size() == 3; }));
  const auto calls = recorder.Received();
  EXPECT_EQ(calls[0].connection, conn_);
  EXPECT_EQ(calls[0].sender, "447700900002");
  EXPECT_EQ(calls[0].recipient, "5555");
  EXPECT_EQ(calls[0].text, "Hello");
  EXPECT_EQ(calls[0].flags, 0u);
  EXPECT_EQ(calls[0].binary, 0);
  EXPECT_EQ(calls[0].extra, "ServiceType=CMT");
  EXPECT_EQ(calls[1].flags, 0x0Cu);
  EXPECT_EQ(calls[1].message_id, "ID9");
  EXPECT_EQ(calls[1].text, receipt);
  EXPECT_EQ(calls[1].extra, "ResolveReceiptID=Yes; ReceiptMsgIdOrig=ID9");
  EXPECT_EQ(calls[2].flags, 0x24u);
  EXPECT_EQ(calls[2].message_id, "ID8");
  PeerEvent resp;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(smsc_.WaitEvent("deliver_resp", &resp));
    EXPECT_EQ(resp.Get("status"), "0");
  }

  // A message the gateway could not store is not acknowledged.
  recorder.verdict = 0;
  // With verdict 0 the recorder's callback reports that the message was not stored; the
  // deliver_sm_resp then carries LURVIN_RECEIVE_RETRY_STATUS, and the callback has still run for a
  // fourth time.
  ASSERT_TRUE(smsc_.Command("deliver source_addr=1 destination_addr=2 short_message=41"));
  std::vector<PeerEvent> answers;
  ASSERT_TRUE(YieldUntil([&] {
    answers = smsc_.TakeAll("deliver_resp");
    return !answers.empty();
  }));
  EXPECT_EQ(answers[0].Get("status"), std::to_string(LURVIN_RECEIVE_RETRY_STATUS));
  EXPECT_EQ(recorder.Received().size(), 4u);
}

TEST_F(EngineClientTest, QueuedMessagesWaitForTheDrainer) {
  ASSERT_EQ(Bind(kTransceiver), 0u);
  CallbackRecorder& recorder = CallbackRecorder::Get();
  // The first call finds nothing queued and returns 0. After it, incoming messages wait in the
  // queue for the drainer instead of going to the callback.
  EXPECT_EQ(SMPPReceiveFromAsyncQ(conn_.c_str()), 0);  // a drainer runs from now on
  ASSERT_TRUE(smsc_.Command("deliver source_addr=1 destination_addr=2 short_message=41"));
  // A queued message announces itself with LURVIN_NOTIFY_RECEIVED for this connection, before any
  // callback or deliver_sm_resp.
  ASSERT_TRUE(YieldUntil([&] {
    for (const auto& [connection, what] : recorder.Notifications()) {
      if (connection == conn_ && what == LURVIN_NOTIFY_RECEIVED) return true;
    }
    return false;
  }));
  EXPECT_TRUE(recorder.Received().empty());
  EXPECT_TRUE(smsc_.TakeAll("deliver_resp").empty());

  // Draining hands the one queued message to the callback, and its deliver_sm_resp with status 0
  // is sent only then.
  EXPECT_EQ(SMPPReceiveFromAsyncQ(conn_.c_str()), 1);
  ASSERT_EQ(recorder.Received().size(), 1u);
  EXPECT_EQ(recorder.Received()[0].text, "A");
  PeerEvent resp;
  ASSERT_TRUE(smsc_.WaitEvent("deliver_resp", &resp));
  EXPECT_EQ(resp.Get("status"), "0");

  // Queued when the link goes: dropped unanswered, for the SMSC to resend.
  ASSERT_TRUE(smsc_.Command("deliver source_addr=1 destination_addr=2 short_message=42"));
  const size_t notes = recorder.Notifications().size();
  // One more notification means the second message is now queued.
  ASSERT_TRUE(YieldUntil([&] { return recorder.Notifications().size() > notes; }));
  ASSERT_TRUE(smsc_.Command("drop"));
  int lost = 0;
  ASSERT_TRUE(YieldUntil([&] { return lost == 1; }, &lost));
  // The drop empties the queue: nothing is drained, the callback count stays at one, and the
  // message is never acknowledged.
  EXPECT_EQ(SMPPReceiveFromAsyncQ(conn_.c_str()), 0);
  EXPECT_EQ(recorder.Received().size(), 1u);
}

TEST_F(EngineClientTest, UnbindFromTheSmscEndsTheLink) {
  ASSERT_EQ(Bind(kTransceiver), 0u);
  // The simulator sends an unbind. The engine answers with unbind_resp status 0, the yield reports
  // the link lost, and later submits get LURVIN_ERR_LINK.
  ASSERT_TRUE(smsc_.Command("unbind"));
  int lost = 0;
  ASSERT_TRUE(YieldUntil([&] { return lost == 1; }, &lost));
  PeerEvent resp;
  ASSERT_TRUE(smsc_.WaitEvent("unbind_resp", &resp));
  EXPECT_EQ(resp.Get("status"), "0");
  EXPECT_EQ(Submit("after"), LURVIN_ERR_LINK);
}

// ---- a raw SMSC for what no real one sends ----

// deliver_sm body up to and including source_addr's NUL.
std::vector<uint8_t> DeliverHead() { return test::Bytes("00" "0101" "313233" "00"); }

// Appends to DeliverHead the rest of a deliver_sm body holding a one-octet short message, then
// tail_hex as optional parameters.
std::vector<uint8_t> DeliverBody(const std::string& tail_hex) {
  // dest "45", esm 0, pid 0, priority 0, two empty times, rd, replace,
  // dcs, default msg id, sm_length 1, 'A'.
  std::vector<uint8_t> body = DeliverHead();
  for (uint8_t b : test::Bytes("0101" "343500" "000000" "00" "00" "00000000" "01" "41" + tail_hex)) {
    body.push_back(b);
  }
  return body;
}

// Each case binds the engine to a raw socket playing the SMSC, sends one bad PDU with sequence 7,
// and checks the generic_nack status and whether the link survives.
TEST(EngineClientRawTest, HostileInputGetsGenericNackOrEndsTheLink) {
  // In the optional-parameter case the tail declares more bytes than remain in the body;
  // 0x00100000 is 1,048,576 octets.
  const struct {
    const char* name;
    std::vector<uint8_t> pdu;
    uint32_t nack_status;
    bool ends_link;
  } cases[] = {
      {"source_addr without NUL",
       test::RawPdu(0x05, 0, 7, test::Bytes("00" "0101" "313233")), 0x0A, false},
      {"optional parameter past the body",
       test::RawPdu(0x05, 0, 7, DeliverBody("1403000A" "4142")), 0xC0, false},
      {"unknown command", test::RawPdu(0x99, 0, 7, {}), 0x03, false},
      {"command_length under 16", test::RawPdu(0x05, 0, 7, {}, 8), 0x02, true},
      {"command_length over the cap", test::RawPdu(0x05, 0, 7, {}, 0x00100000), 0x02, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    // A fresh listener and fresh sockets for each case, so a case that ends the link cannot affect
    // the next one.
    int listener = test::ListenLoopback(&port);
    ASSERT_GE(listener, 0);
    int fd = test::NewTcpSocket();
    ASSERT_EQ(SMPPConnect(fd, "SMPP - raw", "127.0.0.1", port), 0u);
    int smsc = test::AcceptOne(listener);
    ASSERT_GE(smsc, 0);
    // SMPPBind blocks until the bind_resp comes, so it runs on another thread while this one plays
    // the SMSC.
    auto bound = std::async(std::launch::async, [&] {
      return SMPPBind(fd, nullptr, "SMPP - raw", LURVIN_VERSION_34, kTransceiver, "gw", "pw", "");
    });
    std::vector<uint8_t> bind = test::ReadPdu(smsc);
    ASSERT_EQ(test::U32At(bind, 4), 0x09u);
    ASSERT_TRUE(test::SendBytes(
        smsc, test::RawPdu(0x80000009, 0, test::U32At(bind, 12), test::Bytes("534D534300"))));
    ASSERT_EQ(bound.get(), 0u);

    ASSERT_TRUE(test::SendBytes(smsc, c.pdu));
    std::vector<uint8_t> nack;
    int lost = 0;
    // Yielding lets the engine read the bad PDU and send its answer; each round checks the raw
    // socket for that answer.
    ASSERT_TRUE(test::Eventually([&] {
      SMPPYield(fd, nullptr, "SMPP - raw", LURVIN_VERSION_34, 0, &lost);
      nack = test::ReadPdu(smsc, 10);
      return !nack.empty();
    }));
    EXPECT_EQ(test::U32At(nack, 4), 0x80000000u);
    EXPECT_EQ(test::U32At(nack, 8), c.nack_status);
    // The echoed sequence 7 is only checked in the cases where the link stays up.
    if (!c.ends_link) {
      EXPECT_EQ(test::U32At(nack, 12), 7u);
    }
    // One more yield, so that a case which ends the link has reported lost before it is checked.
    SMPPYield(fd, nullptr, "SMPP - raw", LURVIN_VERSION_34, 0, &lost);
    EXPECT_EQ(lost, c.ends_link ? 1 : 0);
    EXPECT_EQ(SMPPCheckLinkStatus(fd, nullptr, "SMPP - raw"), c.ends_link ? 0 : 1);
    test::CloseSocket(smsc);
    test::CloseSocket(fd);
    test::CloseSocket(listener);
  }
}

}  // namespace
}  // namespace lurvin
