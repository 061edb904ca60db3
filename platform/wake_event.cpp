// eventfd-backed wake-ups and the poll of a descriptor together with one.
#include "platform/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace plat {
namespace {

uint64_t MonotonicMs() {
  timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// poll() on count descriptors, retrying on EINTR with the time left.
int PollFor(pollfd* fds, nfds_t count, uint32_t timeout_ms) {
  const uint64_t deadline = MonotonicMs() + timeout_ms;
  for (;;) {
    const uint64_t now = MonotonicMs();
    const uint64_t left = now >= deadline ? 0 : deadline - now;
    int n = poll(fds, count, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) close(fd_);
}

void WakeEvent::Signal() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // EAGAIN (the counter at its maximum) still leaves it readable.
  ssize_t n;
  do {
    n = write(fd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

void WakeEvent::Drain() {
  if (fd_ < 0) return;
  uint64_t value = 0;
  ssize_t n;
  do {
    n = read(fd_, &value, sizeof value);
  } while (n < 0 && errno == EINTR);
}

int WaitReadableOrWake(int fd, int wake_fd, uint32_t timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  int n = PollFor(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
  if (n <= 0) return n < 0 ? -1 : 0;
  if (fds[0].revents & POLLNVAL) {
    errno = EBADF;
    return -1;
  }
  // Hang-up and error count as readable: the next read reports them.
  if (fds[0].revents != 0) return 1;
  return 2;
}

bool WaitForWake(int wake_fd, uint32_t timeout_ms) {
  if (wake_fd < 0) {
    timespec ts {static_cast<time_t>(timeout_ms / 1000),
                 static_cast<long>(timeout_ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return false;
  }
  pollfd p {wake_fd, POLLIN, 0};
  return PollFor(&p, 1, timeout_ms) > 0;
}

}  // namespace plat
