// Lock files whose liveness is a held OFD lock. Whoever holds the exclusive
// lock may delete the file; a taker re-checks after locking that the path
// still names the inode it locked, so a file unlinked by its holder in the
// meantime is never mistaken for a live lock.
#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/ofd_lock.h"

namespace plat {

namespace {

constexpr int kMaxRaceRetries = 20;

enum class Identity { Same, Gone, Other };

// Does path still name the file open on fd?
Identity CheckIdentity(int fd, const std::string& path) {
  struct stat by_fd, by_path;
  if (fstat(fd, &by_fd) != 0) return Identity::Other;
  if (stat(path.c_str(), &by_path) != 0) return errno == ENOENT ? Identity::Gone : Identity::Other;
  return by_fd.st_ino == by_path.st_ino && by_fd.st_dev == by_path.st_dev ? Identity::Same
                                                                          : Identity::Other;
}

void CloseKeepErrno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// Opens (creating as flags say) and locks path, retrying while the locked
// inode is not the one path names. -1 on failure.
int OpenAndLock(const std::string& path, int flags) {
  for (int attempt = 0; attempt < kMaxRaceRetries; ++attempt) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (!SetWholeFileLock(fd, F_WRLCK)) {
      CloseKeepErrno(fd);
      return -1;
    }
    if (CheckIdentity(fd, path) == Identity::Same) return fd;
    // The holder we waited behind removed it: try again on the new name.
    close(fd);
    flags &= ~O_EXCL;
    if ((flags & O_CREAT) == 0) {
      errno = ENOENT;
      return -1;
    }
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

LockFile::~LockFile() { Release(); }

LockFile::LockFile(LockFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

bool LockFile::Acquire(const std::string& path) {
  Release();
  if (!CreateDirectoryPath(path)) return false;
  int fd = OpenAndLock(path, O_RDWR | O_CREAT);
  if (fd < 0) return false;
  fd_ = fd;
  path_ = path;
  return true;
}

bool LockFile::AcquireNew(const std::string& path) {
  Release();
  if (!CreateDirectoryPath(path)) return false;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // Someone who opened the name in the instant after we made it may lock it
  // first; then it is theirs.
  if (!SetWholeFileLock(fd, F_WRLCK) || CheckIdentity(fd, path) != Identity::Same) {
    CloseKeepErrno(fd);
    errno = EEXIST;
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

void LockFile::Remove() {
  if (fd_ < 0) return;
  unlink(path_.c_str());
  Release();
}

void LockFile::Release() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  path_.clear();
}

bool IsLockHeld(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = WholeFileLockConflicts(fd, F_WRLCK);
  close(fd);
  return held;
}

bool RemoveIfUnheld(const std::string& path) {
  int fd = OpenAndLock(path, O_RDWR);
  if (fd < 0) return errno == ENOENT;
  bool removed = unlink(path.c_str()) == 0 || errno == ENOENT;
  CloseKeepErrno(fd);
  return removed;
}

}  // namespace plat
