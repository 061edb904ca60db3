// Group commit: files written and placed without a flush become durable
// together, with one flush for all writers that arrive while a flush runs.
//
// A writer places its file (plat::PublishFileUnflushed), then calls Commit
// with the file's directory and only then answers its client. The first
// writer when no flush runs performs the flush itself at once (a lone writer
// waits for exactly one flush, never for a timer); writers that arrive
// during that flush gather into the next group, and the first of them runs
// its flush when the running one ends (or at once, while fewer flushes run
// than the group allows). Every writer of a group gets the group's result,
// so a failed flush is a failure for each of them.
// Thread-safe; Commit blocks for at most two flushes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace common {

class CommitGroup {
 public:
  // Makes everything placed in the directories so far durable; false on a
  // failure (errno set). Called by one thread at a time, with no lock held.
  using FlushStep = std::function<bool(const std::vector<std::string>& dirs)>;
  // The same, also given the item each writer of the group passed to Commit
  // (non-null ones, in the order the writers joined): the journal's writers
  // pass their records, which its flush writes with one call.
  using ItemFlushStep =
      std::function<bool(const std::vector<std::string>& dirs, const std::vector<void*>& items)>;

  // At most max_flushes flushes run at once (each of its own group): a disk
  // that serves several cache flushes in parallel then overlaps them.
  explicit CommitGroup(FlushStep flush, int max_flushes = 1);
  CommitGroup(ItemFlushStep flush, int max_flushes);
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;

  // Returns the result of a flush that began after this call and covered
  // dir: true when everything the caller placed in dir before the call is
  // durable. errno holds the flush's error on false.
  // item (may be null) goes to an ItemFlushStep; it must stay valid until
  // Commit returns.
  bool Commit(const std::string& dir, void* item = nullptr);

  // Flushes run so far, and writers now waiting for one (for tests).
  uint64_t flushes() const;
  size_t writers_waiting() const;

 private:
  struct Group {
    std::vector<std::string> dirs;
    std::vector<void*> items;
    bool done = false;
    bool ok = false;
    int error = 0;
  };

  ItemFlushStep flush_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::shared_ptr<Group> gathering_;  // the group new writers join
  const int max_flushes_;
  int flushing_ = 0;
  uint64_t flushes_ = 0;
  size_t waiting_ = 0;
};

// The group every queue, job and received-message file of this process is
// committed through: its flush is plat::SyncFileSystems, at most
// kQueueCommitOverlap at once.
inline constexpr int kQueueCommitOverlap = 2;
CommitGroup& QueueCommitGroup();

}  // namespace common
