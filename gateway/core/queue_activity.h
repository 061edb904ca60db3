// Wake-ups of connection threads that wait between queue passes.
//
// A connection thread that found nothing to send waits (yields to its link)
// for a second or more before it lists its queue again. A queue file
// published in this process meanwhile ends that wait at once, so a message
// that arrives at an idle gateway is sent without waiting for the next
// pass. Files other processes publish are seen at the next pass, as before.
// No files; one eventfd per waiting thread.
#pragma once

#include <cstdint>

namespace gw {

// Called after a queue file was published (through common's publish hook,
// which the first QueueActivityWait installs). Costs one atomic increment
// and load while no thread waits; never blocks.
void SignalQueueActivity();

// The count of signals so far. A thread takes it before it lists its queue
// and hands it to QueueActivityWait, so a file published between the
// listing and the wait is not missed.
uint64_t QueueActivityCount();

// One wait of the calling thread (keep it on the stack for the wait).
// Registers the thread's wake descriptor on construction and withdraws it
// on destruction.
class QueueActivityWait {
 public:
  explicit QueueActivityWait(uint64_t seen);
  ~QueueActivityWait();
  QueueActivityWait(const QueueActivityWait&) = delete;
  QueueActivityWait& operator=(const QueueActivityWait&) = delete;

  // True when a file was published since `seen`: there is no point waiting.
  bool already_signalled() const { return already_; }
  // The descriptor that becomes readable on the next signal (for a poll
  // together with a socket); -1 when wake-ups are unavailable.
  int fd() const { return fd_; }
  // Sleeps up to ms or until a signal; true when a signal ended it.
  bool Sleep(uint32_t ms);

 private:
  int fd_ = -1;
  bool already_ = false;
};

}  // namespace gw
