// One CIMD2 link over a socket the gateway owns: the packet numbers, the
// one request awaiting its answer, the reader that frames what arrives and
// dispatches it, and the answers the engine gives by itself. No files.
//
// Every member but usable() and the identity is called with lock() held
// (the entry points hold it for their whole call, the receive callback
// included), so one thread at a time reads, writes and dispatches.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "libs/hespel/cimd_pdu.h"

namespace hespel {

class Session {
 public:
  Session(int fd, std::string connection);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::mutex& lock() { return mutex_; }
  int fd() const { return fd_; }
  const std::string& connection() const { return connection_; }
  // The peer the socket was connected to when the link started (reuse of
  // the socket number for another peer is told by it).
  uint32_t peer_address() const { return peer_address_; }
  uint16_t peer_port() const { return peer_port_; }
  bool usable() const { return !lost_.load(); }

  // Sends the request with the next packet number and waits up to wait_ms
  // for its answer (code + 50, or 98/99, with that number), dispatching
  // whatever else arrives. 0 with *answer filled, HESPEL_ERR_LINK or
  // HESPEL_ERR_TIMEOUT.
  unsigned Call(Packet request, uint32_t wait_ms, Packet* answer);
  // Reads and dispatches for up to wait_ms (0: what is there already).
  void Pump(uint32_t wait_ms);
  // The link is over; later calls fail at once.
  void MarkLost(const char* why);

  // Number of packets dropped or refused as faults (tests).
  int faults() const { return faults_; }

 private:
  struct Awaited {
    bool active = false;
    bool done = false;
    unsigned number = 0;
    unsigned op = 0;
    Packet answer{};
  };

  bool Send(const Packet& packet);
  // One wait of at most timeout_ms and one read; false when the link ended.
  bool ReadOnce(uint32_t timeout_ms);
  void DispatchBuffered();
  void HandlePacket(const Packet& packet);
  void HandleOperation(const Packet& packet);
  void Fault(const char* what);

  const int fd_;
  const std::string connection_;
  uint32_t peer_address_ = 0;
  uint16_t peer_port_ = 0;
  std::mutex mutex_;
  std::atomic<bool> lost_{false};
  unsigned next_number_ = 1;  // odd, 1..255
  Awaited awaited_{};
  std::vector<uint8_t> input_{};
  int faults_ = 0;
};

}  // namespace hespel
