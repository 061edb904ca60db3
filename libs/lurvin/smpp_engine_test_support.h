// Test support for the SMPP engine's tests: a node peer (tools/node
// smsc_sim.js or esme_sim.js) driven over its stdin/stdout line protocol,
// loopback sockets, a raw peer that speaks bytes, and a recorder of the
// callbacks the engine calls. Test code only; writes no files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/lurvin/lurvin_api.h"

namespace lurvin::test {

// One event line of a node peer: its word and its fields.
struct PeerEvent {
  std::string word;
  std::map<std::string, std::string> fields;

  std::string Get(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  }
};

// A node script of tools/node, started with pipes to its stdin and stdout.
class NodePeer {
 public:
  NodePeer() = default;
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;
  ~NodePeer();

  // Starts "node tools/node/<script> args..."; false when it cannot.
  bool Start(const std::string& script, const std::vector<std::string>& args);
  // Sends one command line and waits for the peer's "done" for it.
  bool Command(const std::string& line);
  // Takes the first event with the word that arrives within timeout_ms
  // (earlier events of other words stay for later calls).
  bool WaitEvent(const std::string& word, PeerEvent* out, uint32_t timeout_ms = 10000);
  // Events of the word received so far (taken out).
  std::vector<PeerEvent> TakeAll(const std::string& word);

 private:
  void ReadLoop();

  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PeerEvent> events_;
  bool ended_ = false;
};

// A TCP socket of its own, not connected (what the gateway hands to
// SMPPConnect).
int NewTcpSocket();
// A listener on 127.0.0.1 with a free port; *port gets the port.
int ListenLoopback(uint16_t* port);
// Accepts one connection within timeout_ms; -1 when none came.
int AcceptOne(int listener, uint32_t timeout_ms = 10000);
// A connected socket to 127.0.0.1:port, or -1.
int ConnectLoopback(uint16_t port);
void CloseSocket(int fd);

// Raw bytes over a socket: one PDU per call.
bool SendBytes(int fd, const std::vector<uint8_t>& bytes);
// Reads one whole PDU (by its command_length) within timeout_ms; empty on
// time-out or close.
std::vector<uint8_t> ReadPdu(int fd, uint32_t timeout_ms = 10000);
// True when the peer closed the socket (or it failed) within timeout_ms.
bool PeerClosed(int fd, uint32_t timeout_ms = 10000);
uint32_t U32At(const std::vector<uint8_t>& pdu, size_t offset);
// A PDU from its header fields and raw body; command_length is computed
// unless length_override is non-zero.
std::vector<uint8_t> RawPdu(uint32_t command_id, uint32_t status, uint32_t sequence,
                            const std::vector<uint8_t>& body, uint32_t length_override = 0);
std::vector<uint8_t> Bytes(const std::string& hex);

// What the engine handed to the client receive callback.
struct ReceivedCall {
  std::string connection, sender, recipient, udh, text, message_id, extra;
  unsigned pid = 0, dcs = 0, flags = 0;
  int binary = 0;
};

// Records callback calls; the client callback returns `verdict` (1 takes the
// message). Install() registers the static trampolines with the engine.
class CallbackRecorder {
 public:
  static CallbackRecorder& Get();
  void Install();
  void Reset();

  std::atomic<int> verdict{1};
  std::atomic<unsigned> server_status{0};
  std::string server_message_id = "MSG1";

  bool WaitReceived(size_t count, uint32_t timeout_ms = 10000);
  std::vector<ReceivedCall> Received();
  std::vector<ReceivedCall> ServerReceived();
  std::vector<std::pair<int, int>> Activity();
  std::vector<std::pair<std::string, int>> Notifications();

 private:
  static int OnReceive(const char*, const char*, const char*, unsigned, unsigned, const char*,
                       const char*, unsigned, int, const char*, const char*);
  static unsigned OnServerReceive(const char*, const char*, const char*, const char*, unsigned,
                                  unsigned, const char*, const char*, unsigned, int, const char*,
                                  char*, size_t, const char*);
  static void OnActivity(int, int);
  static void OnNotify(const char*, int);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedCall> received_;
  std::vector<ReceivedCall> server_received_;
  std::vector<std::pair<int, int>> activity_;
  std::vector<std::pair<std::string, int>> notifications_;
};

// Calls fn until it returns true or timeout_ms passed, yielding between
// tries; true when it did.
bool Eventually(const std::function<bool()>& fn, uint32_t timeout_ms = 10000);

}  // namespace lurvin::test
