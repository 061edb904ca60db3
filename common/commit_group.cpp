// Group commit of placed files: one flush for the writers that gather
// while the previous flush runs.
#include "common/commit_group.h"

#include <algorithm>
#include <cerrno>

#include "platform/file.h"

namespace common {

CommitGroup::CommitGroup(FlushStep flush, int max_flushes)
    : CommitGroup(
          ItemFlushStep([step = std::move(flush)](const std::vector<std::string>& dirs,
                                                  const std::vector<void*>&) { return step(dirs); }),
          max_flushes) {}

CommitGroup::CommitGroup(ItemFlushStep flush, int max_flushes)
    : flush_(std::move(flush)), max_flushes_(max_flushes < 1 ? 1 : max_flushes) {}

bool CommitGroup::Commit(const std::string& dir, void* item) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!gathering_) gathering_ = std::make_shared<Group>();
  std::shared_ptr<Group> group = gathering_;
  if (std::find(group->dirs.begin(), group->dirs.end(), dir) == group->dirs.end()) {
    group->dirs.push_back(dir);
  }
  if (item != nullptr) group->items.push_back(item);
  for (;;) {
    if (group->done) {
      errno = group->error;
      return group->ok;
    }
    if (flushing_ < max_flushes_ && group == gathering_) {
      // Room for another flush: close the gathering group and flush it.
      ++flushing_;
      gathering_.reset();
      lock.unlock();
      bool ok = flush_(group->dirs, group->items);
      int error = ok ? 0 : errno;
      lock.lock();
      group->ok = ok;
      group->error = error;
      group->done = true;
      --flushing_;
      ++flushes_;
      // Wakes this group's writers and the next group, one of which runs
      // the next flush.
      finished_.notify_all();
      errno = error;
      return ok;
    }
    ++waiting_;
    finished_.wait(lock);
    --waiting_;
  }
}

uint64_t CommitGroup::flushes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flushes_;
}

size_t CommitGroup::writers_waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

CommitGroup& QueueCommitGroup() {
  // Two flushes at a time: a writer arriving during a flush starts the next
  // at once instead of waiting for the running one to end, which the disks
  // measured serve in parallel; more overlap raised the flushes per message
  // more than the rate (docs/performance.md).
  static CommitGroup group(
      [](const std::vector<std::string>& dirs) { return plat::SyncFileSystems(dirs); },
      kQueueCommitOverlap);
  return group;
}

}  // namespace common
