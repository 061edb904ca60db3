// Named shared-memory blocks (POSIX shm, "/NAME"). The creating program holds
// a lock on the block for its whole life, so a block that exists without a
// holder was left by a crash and is simply reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

class SharedBlock {
 public:
  enum class Result { Ok, AlreadyActive, CreateFailed, MapFailed };

  SharedBlock() = default;
  ~SharedBlock();
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  // Creates or takes over the block and holds its liveness lock. Zeroes it.
  // AlreadyActive when a live program holds it.
  Result Create(const std::string& name, size_t size);
  // Maps an existing block of another program (no lock). False when absent.
  bool Open(const std::string& name, size_t size);
  // Unmaps and, when we created it, unlinks the block and drops the lock.
  void Close();

  volatile uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  int last_error() const { return errno_; }

 private:
  int fd_ = -1;
  volatile uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool owner_ = false;
  int errno_ = 0;
  std::string name_;
};

// True while a live program holds the liveness lock of the block name (as
// Create takes it); false when the block is absent or unheld.
bool IsSharedBlockHeld(const std::string& name);

}  // namespace plat
