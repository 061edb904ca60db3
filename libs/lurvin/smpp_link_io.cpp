// Byte I/O of one SMPP link over platform sockets or ferlo's SSL calls.
#include "libs/lurvin/smpp_link_io.h"

#include <atomic>
#include <cerrno>

#include "platform/socket.h"
#include "platform/wake_event.h"

namespace lurvin {
namespace {

constexpr uint32_t kSendWaitMs = 30000;
constexpr uint32_t kSslReceiveLimitMs = 1000;

std::atomic<LurvinSslSendFn> g_ssl_send{nullptr};
std::atomic<LurvinSslRecvFn> g_ssl_recv{nullptr};
std::atomic<LurvinSslPendingFn> g_ssl_pending{nullptr};

// Waits for input on fd, or for wake_fd: kData when input (or a hang-up)
// is there to read.
ReadResult WaitInput(int fd, uint32_t timeout_ms, int wake_fd) {
  int ready = wake_fd >= 0 ? plat::WaitReadableOrWake(fd, wake_fd, timeout_ms)
                           : plat::WaitReadable(fd, timeout_ms);
  if (ready == 1) return ReadResult::kData;
  if (ready == 2) return ReadResult::kWoken;
  return ready == 0 ? ReadResult::kTimeout : ReadResult::kError;
}

}  // namespace

void SetSslIo(LurvinSslSendFn send_fn, LurvinSslRecvFn recv_fn, LurvinSslPendingFn pending_fn) {
  g_ssl_send.store(send_fn);
  g_ssl_recv.store(recv_fn);
  g_ssl_pending.store(pending_fn);
}

bool HaveSslIo() {
  return g_ssl_send.load() != nullptr && g_ssl_recv.load() != nullptr &&
         g_ssl_pending.load() != nullptr;
}

LinkIo::LinkIo(int fd, FerloSession* ssl) : fd_(fd), ssl_(ssl) {
  if (ssl_ != nullptr) plat::SetReceiveTimeout(fd_, kSslReceiveLimitMs);
}

ReadResult LinkIo::Read(uint32_t timeout_ms, size_t max_bytes, std::vector<uint8_t>* buffer,
                        int wake_fd) {
  // The buffer grows (and is zero-filled) only once there is something to
  // read: the send loops poll with no wait between submits, and most polls
  // find nothing.
  long got = 0;
  const size_t old_size = buffer->size();
  if (ssl_ == nullptr) {
    if (ReadResult waited = WaitInput(fd_, timeout_ms, wake_fd); waited != ReadResult::kData) return waited;
    buffer->resize(old_size + max_bytes);
    got = plat::Receive(fd_, buffer->data() + old_size, max_bytes);
  } else {
    LurvinSslRecvFn recv_fn = g_ssl_recv.load();
    LurvinSslPendingFn pending_fn = g_ssl_pending.load();
    if (recv_fn == nullptr || pending_fn == nullptr) return ReadResult::kError;
    int pending;
    {
      std::lock_guard<std::mutex> lock(ssl_mutex_);
      pending = pending_fn(ssl_);
    }
    if (pending <= 0) {
      if (ReadResult waited = WaitInput(fd_, timeout_ms, wake_fd); waited != ReadResult::kData) return waited;
    }
    buffer->resize(old_size + max_bytes);
    std::lock_guard<std::mutex> lock(ssl_mutex_);
    errno = 0;
    got = recv_fn(ssl_, buffer->data() + old_size, max_bytes);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The receive limit ran out inside a record (or only handshake data
      // came): nothing for us yet.
      buffer->resize(old_size);
      return ReadResult::kTimeout;
    }
  }
  if (got <= 0) {
    buffer->resize(old_size);
    return got == 0 ? ReadResult::kClosed : ReadResult::kError;
  }
  buffer->resize(old_size + static_cast<size_t>(got));
  return ReadResult::kData;
}

bool LinkIo::Send(const std::vector<uint8_t>& bytes) {
  if (ssl_ == nullptr) return plat::SendAll(fd_, bytes.data(), bytes.size(), kSendWaitMs);
  LurvinSslSendFn send_fn = g_ssl_send.load();
  if (send_fn == nullptr) return false;
  std::lock_guard<std::mutex> lock(ssl_mutex_);
  size_t done = 0;
  while (done < bytes.size()) {
    int n = send_fn(ssl_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace lurvin
