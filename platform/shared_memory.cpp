// Named shared-memory blocks: POSIX shm objects ("/dev/shm/NAME"). The owner
// holds an exclusive OFD lock on the shm descriptor itself for its whole life;
// a block without a holder was left by a crash and is taken over and zeroed.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ofd_lock.h"

namespace plat {

namespace {

std::string ShmName(const std::string& name) {
  return !name.empty() && name[0] == '/' ? name : "/" + name;
}

bool ValidName(const std::string& shm_name) {
  return shm_name.size() > 1 && shm_name.find('/', 1) == std::string::npos;
}

bool SameObject(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_ino == sb.st_ino &&
         sa.st_dev == sb.st_dev;
}

}  // namespace

SharedBlock::~SharedBlock() { Close(); }

SharedBlock::Result SharedBlock::Create(const std::string& name, size_t size) {
  Close();
  std::string shm_name = ShmName(name);
  if (!ValidName(shm_name) || size == 0) {
    errno_ = EINVAL;
    return Result::CreateFailed;
  }
  constexpr int kBusyChecks = 20;
  constexpr useconds_t kBusyCheckPauseUs = 50000;
  int busy_checks = 0;
  int fd = -1;
  for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
    fd = shm_open(shm_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      errno_ = errno;
      return Result::CreateFailed;
    }
    if (!SetWholeFileLock(fd, F_WRLCK)) {
      errno_ = errno;
      close(fd);
      if (errno_ != EAGAIN && errno_ != EACCES) return Result::CreateFailed;
      // The kernel may release the lock of a holder that was just killed a
      // moment after its parent saw it die; look a few more times before
      // calling the holder live.
      if (++busy_checks > kBusyChecks) return Result::AlreadyActive;
      usleep(kBusyCheckPauseUs);
      fd = -1;
      --attempt;
      continue;
    }
    // A holder that was closing may have unlinked the object we locked;
    // make sure the name still leads to it.
    int check = shm_open(shm_name.c_str(), O_RDWR | O_CLOEXEC, 0);
    bool same = check >= 0 && SameObject(fd, check);
    if (check >= 0) close(check);
    if (!same) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    errno_ = EAGAIN;
    return Result::CreateFailed;
  }
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    errno_ = errno;
    close(fd);
    return Result::CreateFailed;
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    errno_ = errno;
    close(fd);
    return Result::MapFailed;
  }
  std::memset(p, 0, size);
  fd_ = fd;
  data_ = static_cast<volatile uint8_t*>(p);
  size_ = size;
  owner_ = true;
  name_ = shm_name;
  errno_ = 0;
  return Result::Ok;
}

bool SharedBlock::Open(const std::string& name, size_t size) {
  Close();
  std::string shm_name = ShmName(name);
  if (!ValidName(shm_name) || size == 0) {
    errno_ = EINVAL;
    return false;
  }
  int fd = shm_open(shm_name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    errno_ = errno;
    return false;
  }
  // Mapping past the object's end would fault on first touch.
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(size)) {
    errno_ = fstat(fd, &st) != 0 ? errno : EINVAL;
    close(fd);
    return false;
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  errno_ = p == MAP_FAILED ? errno : 0;
  close(fd);  // the mapping stays; we hold no lock
  if (p == MAP_FAILED) return false;
  data_ = static_cast<volatile uint8_t*>(p);
  size_ = size;
  owner_ = false;
  name_ = shm_name;
  return true;
}

void SharedBlock::Close() {
  if (data_ != nullptr) {
    munmap(const_cast<uint8_t*>(data_), size_);
    data_ = nullptr;
  }
  if (owner_) {
    // Unlink while still holding the lock, so no taker locks a dying object
    // without noticing.
    shm_unlink(name_.c_str());
    owner_ = false;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  size_ = 0;
  name_.clear();
}

bool IsSharedBlockHeld(const std::string& name) {
  std::string shm_name = ShmName(name);
  if (!ValidName(shm_name)) return false;
  int fd = shm_open(shm_name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool held = WholeFileLockConflicts(fd, F_WRLCK);
  close(fd);
  return held;
}

}  // namespace plat
