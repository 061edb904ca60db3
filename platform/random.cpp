// Kernel random bytes.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace plat {

// getrandom may return fewer bytes than asked, so the loop resumes at done until all size bytes
// are filled.
bool RandomBytes(void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = getrandom(static_cast<char*>(buffer) + done, size - done, 0);
    if (got < 0) {
      // An interrupted call is simply retried, since no bytes were written by it.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace plat
