// open(2) and close(2) are async-signal-safe; nothing else is used here.
#include "platform/signal_safe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

int SafeOpenAppend(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void SafeClose(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace plat
