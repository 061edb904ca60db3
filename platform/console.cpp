// Non-blocking writes to standard error. The descriptor is shared with other
// processes (a shell, a controller), so its O_NONBLOCK flag is left alone:
// each chunk of at most PIPE_BUF bytes is written only after poll() reports
// room for it, which a pipe or terminal guarantees for such a chunk.
#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

namespace plat {

size_t WriteStandardErrorNoWait(std::string_view text) {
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
