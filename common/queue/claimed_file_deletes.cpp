// Deletes of claimed queue files spread over a small thread pool. See the
// header.
#include "common/queue/claimed_file_deletes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "common/queue/queue_file_claim.h"
#include "platform/thread.h"

namespace common {
namespace {

// One call's files. The caller and the helpers take indexes from next; the
// one that completes the last file wakes the caller.
struct Batch {
  std::vector<plat::File>* files = nullptr;  // touched only for an index taken below count
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<size_t> removed{0};
};

// Deletes files of the batch until none is left to take.
void Work(Batch& batch) {
  const size_t count = batch.count;
  for (size_t i = batch.next.fetch_add(1); i < count; i = batch.next.fetch_add(1)) {
    plat::File& file = (*batch.files)[i];
    if (file.IsOpen() && DeleteClaimedFile(file)) batch.removed.fetch_add(1);
    if (batch.done.fetch_add(1) + 1 == count) batch.done.notify_all();
  }
}

// The helper threads and the batches they may help with. Never destroyed:
// the helpers wait on it for the life of the process.
struct Pool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Batch>> batches;  // guarded by lock
  bool started = false;                        // guarded by lock
};

Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

void Helper(Pool& pool) {
  plat::SetCurrentThreadName("QueueDeletes");
  for (;;) {
    std::shared_ptr<Batch> batch;
    {
      std::unique_lock<std::mutex> guard(pool.lock);
      pool.wake.wait(guard, [&] { return !pool.batches.empty(); });
      batch = pool.batches.front();
      // Every file of it is taken (maybe not yet done): nothing left to help with.
      if (batch->next.load() >= batch->count) {
        pool.batches.pop_front();
        continue;
      }
    }
    Work(*batch);
  }
}

}  // namespace

size_t DeleteClaimedFiles(std::vector<plat::File>& files) {
  if (files.empty()) return 0;
  auto batch = std::make_shared<Batch>();
  batch->files = &files;
  batch->count = files.size();
  if (files.size() > 1) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    if (!pool.started) {
      pool.started = true;
      for (size_t n = 0; n < kDeleteHelperThreads; ++n) {
        plat::StartThread([&pool] { Helper(pool); });
      }
    }
    pool.batches.push_back(batch);
    pool.wake.notify_all();
  }
  Work(*batch);
  for (size_t done = batch->done.load(); done < batch->count; done = batch->done.load()) {
    batch->done.wait(done);
  }
  return batch->removed.load();
}

}  // namespace common
