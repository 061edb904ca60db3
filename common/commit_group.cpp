// Group commit of placed files: one flush for the writers that gather
// while the previous flush runs.
#include "common/commit_group.h"

#include <algorithm>
#include <cerrno>

#include "platform/file.h"

namespace common {

CommitGroup::CommitGroup(FlushStep flush) : flush_(std::move(flush)) {}

bool CommitGroup::Commit(const std::string& dir) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!gathering_) gathering_ = std::make_shared<Group>();
  std::shared_ptr<Group> group = gathering_;
  if (std::find(group->dirs.begin(), group->dirs.end(), dir) == group->dirs.end()) {
    group->dirs.push_back(dir);
  }
  for (;;) {
    if (group->done) {
      errno = group->error;
      return group->ok;
    }
    if (!flushing_) {
      // Only a group that was never flushed is left without a result when
      // no flush runs, so ours is the gathering one: close it and flush it.
      flushing_ = true;
      gathering_.reset();
      lock.unlock();
      bool ok = flush_(group->dirs);
      int error = ok ? 0 : errno;
      lock.lock();
      group->ok = ok;
      group->error = error;
      group->done = true;
      flushing_ = false;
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
  static CommitGroup group(
      [](const std::vector<std::string>& dirs) { return plat::SyncFileSystems(dirs); });
  return group;
}

}  // namespace common
