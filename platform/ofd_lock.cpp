// Whole-file OFD locks through fcntl.
#include "platform/ofd_lock.h"

#include <fcntl.h>

namespace plat {

namespace {

// The whole file: from offset 0 to its end, however far it grows.
struct flock WholeFile(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

}  // namespace

bool SetWholeFileLock(int fd, short type) {
  struct flock fl = WholeFile(type);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool WholeFileLockConflicts(int fd, short type) {
  struct flock fl = WholeFile(type);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

}  // namespace plat
