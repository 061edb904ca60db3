#include "common/queue/flush_together.h"

#include <thread>

#include "platform/thread.h"

namespace common {

void FlushTogether::Run(size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  if (count == 1) {
    task(0);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->task = &task;
  batch->count = count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (threads_ < helpers_) {
      std::thread([this] { Loop(); }).detach();
      ++threads_;
    }
    queue_.push_back(batch);
  }
  // One helper a task beside the caller's: a wake-up costs a context
  // switch, so none is woken for nothing.
  for (size_t woken = 1; woken < count && woken <= helpers_; ++woken) wake_.notify_one();
  task(0);
  std::unique_lock<std::mutex> lock(mutex_);
  ++batch->done;
  for (;;) {
    if (batch->next < batch->count) {
      size_t index = Take(batch);
      lock.unlock();
      task(index);
      lock.lock();
      ++batch->done;
      continue;
    }
    if (batch->done == batch->count) return;
    batch->finished.wait(lock);
  }
}

// With mutex_ held: the next task of batch, which leaves the queue once all
// its tasks are taken.
size_t FlushTogether::Take(const std::shared_ptr<Batch>& batch) {
  size_t index = batch->next++;
  if (batch->next == batch->count) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it == batch) {
        queue_.erase(it);
        break;
      }
    }
  }
  return index;
}

void FlushTogether::Loop() {
  plat::SetCurrentThreadName(thread_name_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !queue_.empty(); });
    std::shared_ptr<Batch> batch = queue_.front();
    size_t index = Take(batch);
    lock.unlock();
    (*batch->task)(index);
    lock.lock();
    if (++batch->done == batch->count) batch->finished.notify_all();
  }
}

}  // namespace common
