// The protocol-free part of an SMSC engine's link. See the header.
#include "libs/smsc_engine/link_session.h"

#include <array>
#include <chrono>
#include <utility>

#include "platform/socket.h"

namespace smsc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 65536;
// Room an idle link keeps for its input.
constexpr size_t kKeptCapacity = 4096;
constexpr uint32_t kSendWaitMs = 30000;

uint32_t MsLeft(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return 0;
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
}

}  // namespace

LinkSession::LinkSession(int fd, std::string connection, const LinkTraits& traits)
    : fd_(fd), connection_(std::move(connection)), traits_(traits) {
  plat::PeerAddress(fd_, &peer_address_, &peer_port_);
}

void LinkSession::Pump(uint32_t wait_ms) {
  if (lost_.load()) return;
  DispatchBuffered();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  // First read: whatever is there now, then wait for more until the time
  // is up.
  do {
    if (!ReadOnce(MsLeft(deadline))) return;
  } while (MsLeft(deadline) > 0 && !lost_.load());
}

void LinkSession::MarkLost(const char* why) {
  if (!lost_.exchange(true)) {
    traits_.log->Notice(traits_.tag, "%s: link lost (%s)", connection_.c_str(), why);
  }
}

void LinkSession::ReleaseIfLost() {
  if (!lost_.load()) return;
  // A call still running on the link holds the lock: the next check frees.
  std::unique_lock<std::mutex> guard(mutex_, std::try_to_lock);
  if (guard.owns_lock()) std::vector<uint8_t>().swap(input_);
}

bool LinkSession::SendBytes(const std::string& bytes) {
  if (!plat::SendAll(fd_, bytes.data(), bytes.size(), kSendWaitMs)) {
    MarkLost("send failed");
    return false;
  }
  return true;
}

void LinkSession::ReadUntil(uint32_t wait_ms, const bool& done) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  // Units that came with an earlier read may already hold the answer.
  DispatchBuffered();
  while (!done && !lost_.load()) {
    const uint32_t left = MsLeft(deadline);
    if (left == 0) break;
    ReadOnce(left);
  }
}

void LinkSession::Fault(const char* what) {
  ++faults_;
  traits_.log->Notice(traits_.tag, "%s: %s from the SMSC (fault %d)", connection_.c_str(), what,
                      faults_);
  if (faults_ >= traits_.max_faults) MarkLost("too many faults");
}

bool LinkSession::ReadOnce(uint32_t timeout_ms) {
  const int ready = plat::WaitReadable(fd_, timeout_ms);
  if (ready < 0) {
    MarkLost("wait failed");
    return false;
  }
  if (ready == 0) return true;
  // Read through a chunk of the thread's own, so the link's input holds
  // only what waits to be framed rather than a whole chunk for ever.
  thread_local std::array<uint8_t, kReadChunk> chunk;
  const long got = plat::Receive(fd_, chunk.data(), chunk.size());
  if (got <= 0) {
    MarkLost(got == 0 ? "closed by the SMSC" : "receive failed");
    return false;
  }
  input_.insert(input_.end(), chunk.data(), chunk.data() + got);
  DispatchBuffered();
  // A long partial frame that is now framed gives its room back.
  if (input_.empty() && input_.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(input_);
  return !lost_.load();
}

}  // namespace smsc
