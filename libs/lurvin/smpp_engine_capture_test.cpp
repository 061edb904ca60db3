// The bytes the engine puts on the wire, judged by tshark's SMPP dissector:
// a relay between the engine and tools/node/smsc_sim.js records a whole
// exchange (bind, submits, enquire link, a receipt, unbind), text2pcap
// turns it into a capture (one PDU per TCP segment, loopback addresses) and
// tshark must find every PDU and nothing malformed. Needs node, text2pcap
// and tshark on the PATH.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "common/text_test_tools.h"
#include "libs/lurvin/lurvin_api.h"
#include "libs/lurvin/smpp_engine_test_support.h"

namespace lurvin {
namespace {

using test::PeerEvent;

// Copies bytes between an accepted engine connection and the SMSC,
// keeping each direction's stream.
class Relay {
 public:
  // The thread starts at once and blocks accepting the engine's connection, so the engine can dial
  // the listener as soon as the Relay exists; the SMSC side is only dialled after that accept.
  Relay(int listener, uint16_t smsc_port) {
    thread_ = std::thread([this, listener, smsc_port] { Run(listener, smsc_port); });
  }
  ~Relay() { Join(); }
  // Stops copying and waits for the thread; the streams are complete then.
  void Join() {
    // stop_ is only looked at between polls, so once the loop is idle a join waits at most about
    // one 50 ms poll timeout.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Only the relay thread writes these; read them only after Join, since joining the thread makes
  // every write visible.
  std::vector<uint8_t> to_smsc, from_smsc;

 private:
  void Run(int listener, uint16_t smsc_port) {
    int engine = test::AcceptOne(listener);
    int smsc = test::ConnectLoopback(smsc_port);
    // If the accept or connect fails, the descriptor is negative and the loop never runs, so both
    // streams stay empty.
    while (!stop_ && engine >= 0 && smsc >= 0) {
      pollfd fds[2] = {{engine, POLLIN, 0}, {smsc, POLLIN, 0}};
      // The 50 ms timeout makes the loop recheck stop_ even when neither side sends; a timeout and
      // an error both just go round again.
      if (poll(fds, 2, 50) <= 0) continue;
      uint8_t buffer[65536];
      // Any revents bit, hang-up and error included, leads to a recv; a zero or negative result
      // ends the relay and closes both sides.
      if (fds[0].revents) {
        ssize_t n = recv(engine, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        // Bytes are recorded before they are forwarded, so the stream holds exactly what the
        // engine wrote, however TCP split it.
        to_smsc.insert(to_smsc.end(), buffer, buffer + n);
        send(smsc, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
      if (fds[1].revents) {
        ssize_t n = recv(smsc, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        from_smsc.insert(from_smsc.end(), buffer, buffer + n);
        send(engine, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
    }
    test::CloseSocket(engine);
    test::CloseSocket(smsc);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Cuts a recorded stream into whole PDUs by the command_length in the first four octets of each
// 16-byte header. A length under 16, or one running past the stream, stops the cut, and any
// trailing bytes are dropped. Example: 40 bytes whose first header says 16 and whose second says
// 24 give two PDUs; then at is 40 and nothing is left.
std::vector<std::vector<uint8_t>> SplitPdus(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> out;
  size_t at = 0;
  // at never exceeds the stream's size, so this subtraction cannot wrap.
  while (stream.size() - at >= 16) {
    const uint32_t length = test::U32At(stream, at);
    if (length < 16 || length > stream.size() - at) break;
    out.emplace_back(stream.begin() + static_cast<ptrdiff_t>(at),
                     stream.begin() + static_cast<ptrdiff_t>(at + length));
    at += length;
  }
  return out;
}

// Collects a shell command's standard output. A failed popen gives an empty string and the exit
// status is ignored, so a failure only shows up later as missing output.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(EngineCaptureTest, TsharkFindsEveryPduAndNothingMalformed) {
  // Install and Reset leave the recorder's list of received messages empty, which the wait below
  // counts on when it expects exactly one.
  test::CallbackRecorder::Get().Install();
  test::CallbackRecorder::Get().Reset();
  test::NodePeer smsc;
  ASSERT_TRUE(smsc.Start("smsc_sim.js", {"--port", "0"}));
  PeerEvent listening;
  ASSERT_TRUE(smsc.WaitEvent("listening", &listening));
  uint16_t relay_port = 0;
  int listener = test::ListenLoopback(&relay_port);
  ASSERT_GE(listener, 0);
  // The engine dials the relay's port and the relay dials the simulator's announced port, so every
  // byte between them passes through the recorded streams.
  auto relay = std::make_unique<Relay>(listener,
                                       static_cast<uint16_t>(std::stoi(listening.Get("port"))));
  const char* conn = "SMPP - capture";
  int fd = test::NewTcpSocket();
  ASSERT_EQ(SMPPConnect(fd, conn, "127.0.0.1", relay_port), 0u);
  ASSERT_EQ(SMPPBind(fd, nullptr, conn, LURVIN_VERSION_34, LURVIN_BIND_TRANSCEIVER, "gw", "pw",
                     "SMS"),
            0u);
  char id[65];
  ASSERT_EQ(SMPPSubmitMessage(fd, nullptr, conn, 0x34, "+447700900001", "447700900002", 0, 0, "",
                              "Hello", 0x02, 0, id, sizeof id, "Q1",
                              "ServiceType=CMT; Validity=1h; SMPPOption_0204=0102"),
            0u);
  ASSERT_EQ(SMPPSubmitMessage(fd, nullptr, conn, 0x34, "Zint", "447700900002", 0, 0xF5,
                              "0605040B8423F0", "DEADBEEF", 0, 1, id, sizeof id, "Q2", ""),
            0u);
  // Zeroed so that done starts at 0; the engine fills in the result, and the yield loop below
  // watches for it.
  SMPPAsyncSubmit pending = {};
  ASSERT_EQ(SMPPSubmitMessageAsync(fd, nullptr, conn, 0x34, "Zint", "447700900002", 0, 8, "",
                                   "\xD0\x96", 0, 0, nullptr, 0, "Q3", "", &pending),
            0u);
  ASSERT_EQ(SMPPEnquireLink(fd, nullptr, conn, 0x34), 0u);
  // The simulator now sends a deliver_sm receipt, which the engine must answer with
  // deliver_sm_resp, the sixth PDU on our side.
  ASSERT_TRUE(smsc.Command("deliver source_addr=447700900002 destination_addr=Zint esm_class=4 "
                           "receipted_message_id=ID1 message_state=2 short_message=41"));
  // The socket is only read while the test yields. The loop ends once the async submit is done and
  // the receipt has reached the callback.
  ASSERT_TRUE(test::Eventually([&] {
    SMPPYield(fd, nullptr, conn, 0x34, 0, nullptr);
    return __atomic_load_n(&pending.done, __ATOMIC_ACQUIRE) == 1 &&
           test::CallbackRecorder::Get().Received().size() == 1;
  }));
  PeerEvent resp;
  ASSERT_TRUE(smsc.WaitEvent("deliver_resp", &resp));
  ASSERT_EQ(SMPPUnbind(fd, nullptr, conn, 0x34), 0u);
  test::CloseSocket(fd);
  PeerEvent closed;
  ASSERT_TRUE(smsc.WaitEvent("close", &closed));
  // Joined only after the SMSC has reported the close, so both streams hold the whole exchange.
  relay->Join();
  test::CloseSocket(listener);

  // Our side: bind, three submits, enquire_link, deliver_sm_resp, unbind.
  const auto sent = SplitPdus(relay->to_smsc);
  const auto answered = SplitPdus(relay->from_smsc);
  ASSERT_EQ(sent.size(), 7u);
  // The SMSC's seven PDUs are bind_transceiver_resp, three submit_sm_resp, enquire_link_resp,
  // deliver_sm and unbind_resp.
  ASSERT_EQ(answered.size(), 7u);
  std::string text;
  // text2pcap -D input: "I" is the engine's side sending, "O" the SMSC's.
  for (const auto& pdu : sent) text += common::test::Text2PcapPacket(pdu, 'I');
  // All of our side comes first and then all of the SMSC's, so the capture's order is not the wire
  // order; the expected list below follows the capture's order.
  for (const auto& pdu : answered) text += common::test::Text2PcapPacket(pdu, 'O');

  char dir_template[] = "/tmp/lurvin_capture_XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so afterwards the template holds the directory's name.
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  std::ofstream(dir + "/capture.txt") << text;
  RunCommand("text2pcap -q -D -T 40000,2775 -4 127.0.0.1,127.0.0.1 " + dir + "/capture.txt " + dir +
      "/capture.pcap 2>&1");
  const std::string fields =
      RunCommand("tshark -r " + dir + "/capture.pcap -d tcp.port==2775,smpp -T fields "
          "-e smpp.command_id -e _ws.malformed -e _ws.expert.severity 2>/dev/null");
  std::filesystem::remove_all(dir);

  std::istringstream lines(fields);
  std::vector<std::string> commands;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const std::string command = line.substr(0, line.find('\t'));
    commands.push_back(command);
    // On a clean line both later fields are empty, so the only "\t\t" is its last two characters:
    // "0x00000004\t\t" is 12 long and the match is at 10. Any malformed or expert text moves or
    // removes that match.
    EXPECT_EQ(line.find("\t\t"), line.size() - 2) << "malformed or expert error: " << line;
  }
  // Our seven command_ids in the order sent, followed by the SMSC's seven. Each response id is its
  // request id with the top bit set.
  const std::vector<std::string> expected = {
      "0x00000009", "0x00000004", "0x00000004", "0x00000004", "0x00000015", "0x80000005",
      "0x00000006", "0x80000009", "0x80000004", "0x80000004", "0x80000004", "0x80000015",
      "0x00000005", "0x80000006"};
  EXPECT_EQ(commands, expected);
}

}  // namespace
}  // namespace lurvin
