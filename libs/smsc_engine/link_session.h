// The protocol-free part of one link of an SMSC engine over a socket the
// gateway owns: the peer it was connected to, the lock the gateway's calls
// take, the input buffer and its reads, sends, faults and the lost state.
// The protocol's session derives from it, frames its units and dispatches
// them from DispatchBuffered. No files.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "libs/smsc_engine/engine_log.h"

namespace smsc {

// What a protocol gives its links: where their log lines go, under which
// tag, and after how many faults of the peer a link is dropped.
struct LinkTraits {
  EngineLog* log;
  const char* tag;
  int max_faults;
};

class LinkSession {
 public:
  LinkSession(int fd, std::string connection, const LinkTraits& traits);
  virtual ~LinkSession() = default;
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  std::mutex& lock() { return mutex_; }
  int fd() const { return fd_; }
  const std::string& connection() const { return connection_; }
  // The peer the socket was connected to when the link started (reuse of
  // the socket number for another peer is told by it).
  uint32_t peer_address() const { return peer_address_; }
  uint16_t peer_port() const { return peer_port_; }
  bool usable() const { return !lost_.load(); }

  // Reads and dispatches for up to wait_ms (0: what is there already).
  void Pump(uint32_t wait_ms);
  // The link is over; later calls fail at once.
  void MarkLost(const char* why);
  // Once the link is over, lets its input go (the session itself stays, so
  // its socket still reads as lost). Skipped while a call holds the lock.
  void ReleaseIfLost();

  // Number of units dropped or refused as faults (tests).
  int faults() const { return faults_; }

 protected:
  // Sends encoded bytes; false (and the link lost) when the send failed.
  bool SendBytes(const std::string& bytes);
  // Dispatches what is buffered, then reads and dispatches until done is
  // set, wait_ms have passed or the link is lost.
  void ReadUntil(uint32_t wait_ms, const bool& done);
  // A fault of the peer: logged and counted; too many lose the link.
  void Fault(const char* what);
  // Frames and handles the units in input_, erasing what it consumed.
  virtual void DispatchBuffered() = 0;

  const int fd_;
  const std::string connection_;
  std::atomic<bool> lost_{false};
  std::vector<uint8_t> input_{};

 private:
  // One wait of at most timeout_ms and one read; false when the link ended.
  bool ReadOnce(uint32_t timeout_ms);

  const LinkTraits traits_;
  uint32_t peer_address_ = 0;
  uint16_t peer_port_ = 0;
  std::mutex mutex_;
  int faults_ = 0;
};

}  // namespace smsc
