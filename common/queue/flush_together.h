// Runs several waits for the disk at once, so that the device serves their
// flushes together instead of one after the other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace common {

// The caller runs the first task and every task no helper has started yet;
// helper threads (started at the first use, kept for the life of the
// process, named thread_name) take the others. Run returns when every task
// ended. Thread-safe. An instance is never destroyed while its helpers run:
// keep it for the life of the process.
class FlushTogether {
 public:
  FlushTogether(size_t helpers, std::string thread_name)
      : helpers_(helpers), thread_name_(std::move(thread_name)) {}
  FlushTogether(const FlushTogether&) = delete;
  FlushTogether& operator=(const FlushTogether&) = delete;

  void Run(size_t count, const std::function<void(size_t)>& task);

 private:
  struct Batch {
    const std::function<void(size_t)>* task = nullptr;
    size_t count = 0;
    size_t next = 1;  // the caller runs task 0
    size_t done = 0;
    std::condition_variable finished;
  };

  size_t Take(const std::shared_ptr<Batch>& batch);
  void Loop();

  const size_t helpers_;
  const std::string thread_name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> queue_;
  size_t threads_ = 0;
};

}  // namespace common
