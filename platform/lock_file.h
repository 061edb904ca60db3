// Lock files (.LCK, LOCK.LCK, BUILD.LCK, .FLG session flags): a lock file is
// live while its creator holds an OFD lock on it. One that exists with no
// holder was left by a crash and may be taken over.
#pragma once

#include <string>

namespace plat {

class LockFile {
 public:
  LockFile() = default;
  ~LockFile();  // releases the lock (the file stays unless Remove was called)
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Creates path if missing (creating its directories) and takes the
  // exclusive lock. False when another holder has it or it cannot be made.
  bool Acquire(const std::string& path);
  // As Acquire, but fails when the file already exists, held or not.
  bool AcquireNew(const std::string& path);
  bool Held() const { return fd_ >= 0; }
  // Deletes the file while still holding the lock, then releases it.
  void Remove();
  void Release();
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// True when some process or thread holds a lock on the file at path.
bool IsLockHeld(const std::string& path);

// Deletes path only when nobody holds a lock on it (takes the lock first).
// True when the file was removed or was already gone.
bool RemoveIfUnheld(const std::string& path);

}  // namespace plat
