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
//
// A writer whose commit is on its way (a client's message is being read)
// may say so ahead (Expect): the first writer of the next flush then holds
// its group open until every expected writer has joined, for at most as long
// as the last flush took, so that writers a few round trips apart share one
// flush instead of queueing for one each. With nothing expected nobody waits.
// Thread-safe; Commit blocks for at most two flushes and one such hold.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace common {

// The gathering loop itself, over any kind of item: each caller hands in its
// item and waits for the flush (commit) of the group it joined. The first
// caller when no flush runs performs the flush itself at once (a lone caller
// waits for exactly one flush, never for a timer); callers that arrive during
// that flush gather into the next group, and the first of them runs its flush
// when the running one ends (or at once, while fewer flushes run than the
// group allows). Every caller of a group gets the group's result; a flush
// step that needs answers per item writes them into the items themselves
// (items of pointer type). Thread-safe; Commit blocks for at most two flushes.
template <typename Item>
class GroupCommit {
 public:
  // Makes every item of one group durable; false on a failure (errno set).
  // Called by one thread at a time per group, with no lock held.
  using FlushStep = std::function<bool(const std::vector<Item>& items)>;

  // max_hold: the longest a first writer holds its group open for expected
  // writers, whatever the last flush took.
  explicit GroupCommit(FlushStep flush, int max_flushes = 1,
                       std::chrono::microseconds max_hold = kMaxHold)
      : flush_(std::move(flush)), max_flushes_(max_flushes < 1 ? 1 : max_flushes),
        max_hold_(max_hold) {}
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  static constexpr std::chrono::microseconds kMaxHold{3000};

  // The calling thread will Commit soon: until its next Commit joins a group
  // (or Withdraw), the first writer of a flush waits for it (see above). A
  // second Expect before that Commit counts once.
  void Expect() {
    if (expecting_ != nullptr && expecting_ != this) expecting_->Withdraw();
    std::lock_guard<std::mutex> lock(mutex_);
    if (expecting_ == this) return;
    expecting_ = this;
    ++expected_;
  }
  // The expected Commit will not come (the client went away, the message
  // was refused); nothing when none is expected or it came already.
  void Withdraw() {
    std::lock_guard<std::mutex> lock(mutex_);
    Arrived();
  }

  // The result of a flush that began after this call and covered item.
  bool Commit(Item item) {
    std::vector<Item> items;
    items.push_back(std::move(item));
    return Commit(std::move(items));
  }
  // The same for several items: one flush covers them all.
  bool Commit(std::vector<Item> items) {
    std::unique_lock<std::mutex> lock(mutex_);
    Arrived();
    if (!gathering_) gathering_ = std::make_shared<Group>();
    std::shared_ptr<Group> group = gathering_;
    for (Item& item : items) group->items.push_back(std::move(item));
    for (;;) {
      if (group->done) {
        errno = group->error;
        return group->ok;
      }
      if (flushing_ < max_flushes_ && group == gathering_ && !holding_) {
        // Room for another flush: close the gathering group and flush it,
        // once the writers said to be on their way have joined it.
        ++flushing_;
        if (expected_ > 0) {
          holding_ = true;
          const auto until = std::chrono::steady_clock::now() + std::min(last_flush_, max_hold_);
          arrived_.wait_until(lock, until, [this] { return expected_ == 0; });
          holding_ = false;
        }
        gathering_.reset();
        lock.unlock();
        const auto started = std::chrono::steady_clock::now();
        bool ok = flush_(group->items);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        int error = ok ? 0 : errno;
        lock.lock();
        group->ok = ok;
        group->error = error;
        group->done = true;
        --flushing_;
        ++flushes_;
        last_flush_ = took;
        // Wakes this group's callers, and one caller of the group gathering
        // meanwhile to run its flush: the others of that group sleep on until
        // their flush is done (a wake-up for nothing costs a context switch
        // each, dear on a virtual machine).
        group->finished.notify_all();
        if (gathering_) gathering_->finished.notify_one();
        errno = error;
        return ok;
      }
      ++waiting_;
      group->finished.wait(lock);
      --waiting_;
    }
  }

  // Flushes run so far, and callers now waiting for one (for tests).
  uint64_t flushes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flushes_;
  }
  size_t writers_waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  // A first writer holds its group open for expected writers (for tests).
  bool holding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
  }

 private:
  struct Group {
    std::vector<Item> items;
    bool done = false;
    bool ok = false;
    int error = 0;
    std::condition_variable finished;  // its callers wait here
  };

  // The calling thread's expected commit has come or will not: it counts no
  // more. Called with mutex_ held.
  void Arrived() {
    if (expecting_ != this) return;
    expecting_ = nullptr;
    if (--expected_ == 0) arrived_.notify_all();
  }

  FlushStep flush_;
  const int max_flushes_;
  const std::chrono::microseconds max_hold_;
  mutable std::mutex mutex_;
  std::shared_ptr<Group> gathering_;  // the group new callers join
  int flushing_ = 0;
  uint64_t flushes_ = 0;
  size_t waiting_ = 0;
  size_t expected_ = 0;   // threads that said they will commit soon
  bool holding_ = false;  // a first writer holds its group open for them
  std::condition_variable arrived_;  // the holder waits here
  std::chrono::microseconds last_flush_{1000};
  // The group the calling thread said it will commit through (Expect).
  static inline thread_local GroupCommit* expecting_ = nullptr;
};

// Group commit of placed files: the items are directories, each flushed once
// per group however many writers placed files in it.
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

  // Returns the result of a flush that began after this call and covered
  // dir: true when everything the caller placed in dir before the call is
  // durable. errno holds the flush's error on false.
  // item (may be null) goes to an ItemFlushStep; it must stay valid until
  // Commit returns.
  bool Commit(const std::string& dir, void* item = nullptr) {
    return group_.Commit(Entry{dir, item});
  }
  // The same for files placed in several directories: one flush covers all.
  bool Commit(const std::vector<std::string>& dirs);
  // The same for several items of an ItemFlushStep: one flush covers all.
  bool CommitItems(const std::vector<void*>& items);

  // GroupCommit's announcement of a writer on its way, and its withdrawal.
  void Expect() { group_.Expect(); }
  void Withdraw() { group_.Withdraw(); }

  // Flushes run so far, and writers now waiting for one (for tests).
  uint64_t flushes() const { return group_.flushes(); }
  size_t writers_waiting() const { return group_.writers_waiting(); }

 private:
  struct Entry {
    std::string dir;
    void* item = nullptr;
  };
  GroupCommit<Entry> group_;
};

// The group every queue, job and received-message file of this process is
// committed through: its flush is plat::SyncFileSystems, at most
// kQueueCommitOverlap at once.
inline constexpr int kQueueCommitOverlap = 2;
CommitGroup& QueueCommitGroup();

}  // namespace common
