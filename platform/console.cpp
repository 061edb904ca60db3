// Non-blocking writes to standard error. The descriptor is shared with other
// processes (a shell, a controller), so its O_NONBLOCK flag is left alone:
// each chunk of at most PIPE_BUF bytes is written only after poll() reports
// room for it, which a pipe or terminal guarantees for such a chunk. A
// regular file never lacks room and takes each text in one write.
#include "platform/console.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

namespace plat {

namespace {

// True when standard error is a regular file, looked at once. Such a file
// always has room, and the kernel keeps one write() whole against the
// writes of other threads (the file position is locked for the call).
bool StandardErrorIsFile() {
  static const bool is_file = [] {
    struct stat st;
    return fstat(STDERR_FILENO, &st) == 0 && S_ISREG(st.st_mode);
  }();
  return is_file;
}

}  // namespace

size_t WriteStandardErrorNoWait(std::string_view text) {
  if (StandardErrorIsFile()) {
    // One call, no lock and no poll: this is every event's path when the
    // console output is redirected to a file. A short write (disk full) is
    // not continued, so texts never interleave.
    for (;;) {
      ssize_t n = write(STDERR_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  size_t written = 0;
  while (written < text.size()) {
    pollfd pfd{STDERR_FILENO, POLLOUT, 0};
    int ready = poll(&pfd, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (pfd.revents & POLLOUT) == 0) break;
    size_t chunk = text.size() - written;
    if (chunk > PIPE_BUF) chunk = PIPE_BUF;
    ssize_t n = write(STDERR_FILENO, text.data() + written, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  return written;
}

}  // namespace plat
