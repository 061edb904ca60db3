// A descriptor one thread can poll together with a socket and others can
// make readable: the way to end a wait early without a time slice. Backed by
// an eventfd; reads and writes no files.
#pragma once

#include <cstdint>

namespace plat {

class WakeEvent {
 public:
  // Creates the descriptor; valid() is false when that failed (no
  // descriptors left), and then Signal and Drain do nothing.
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool valid() const { return fd_ >= 0; }
  // The descriptor to poll for readability; -1 when not valid. It stays
  // readable from a Signal until the next Drain.
  int fd() const { return fd_; }

  // Makes the descriptor readable. Safe from any thread; never blocks.
  void Signal();
  // Makes it not readable again. Never blocks.
  void Drain();

 private:
  int fd_;
};

// Waits up to timeout_ms until fd is readable (or hung up, or in error) or
// wake_fd (may be -1: none) is readable. 1: fd is ready; 2: only wake_fd is;
// 0: time-out; -1: error (errno set; EBADF for a closed fd).
int WaitReadableOrWake(int fd, int wake_fd, uint32_t timeout_ms);

// Waits up to timeout_ms for wake_fd to become readable: true when it did,
// false on time-out (or when wake_fd is -1, after sleeping the whole time).
bool WaitForWake(int wake_fd, uint32_t timeout_ms);

}  // namespace plat
