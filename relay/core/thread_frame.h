// The frame every relay thread procedure runs in: the busy count and a
// thread number from the shared registry (common/runtime/thread_registry.h), and
// "Thread started" / "Thread ended" logged under the thread's own name.
// Relay threads are started with plat::StartThread, which gives each an
// alternate stack for the fault filter.
//
//   void MoveQuibUsersFiles() { relay::ThreadFrame frame("MoveQuibUsersFiles"); ... }
#pragma once

#include <string>

#include "common/runtime/thread_registry.h"

namespace relay {

class ThreadFrame {
 public:
  explicit ThreadFrame(const char* name);
  ~ThreadFrame();
  ThreadFrame(const ThreadFrame&) = delete;
  ThreadFrame& operator=(const ThreadFrame&) = delete;

  uint32_t number() const { return frame_.number(); }

 private:
  common::ThreadFrame frame_;
  std::string name_;
};

}  // namespace relay
