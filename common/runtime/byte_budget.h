// A process-wide limit on the bytes that the connections of one kind hold
// for what they have read (request bodies of the web listeners, the data of
// SMTP sessions), and one reader's share of it. A share grows with the
// bytes that have really arrived, never with what a peer announces, and is
// given back when the share goes: its owner keeps it until it is done with
// what was read (the request answered, the mail filed), since the bytes
// stay in memory until then, often with copies. Peers that trickle bytes
// hold next to nothing. No files; thread-safe.
#pragma once

#include <cstddef>
#include <mutex>

namespace common {

class ByteBudget {
 public:
  // limit: the bytes all shares may hold together. Readings of up to
  // uncounted bytes are not counted at all.
  constexpr ByteBudget(size_t limit, size_t uncounted) : limit_(limit), uncounted_(uncounted) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes bytes; false (nothing taken) when they would pass the limit while
  // others hold some of it. A reader alone always gets what it asks, so one
  // reading up to its own cap is never refused.
  bool Take(size_t bytes);
  void Give(size_t bytes);

  size_t limit() const { return limit_; }
  size_t uncounted() const { return uncounted_; }
  // What the shares hold now.
  size_t used();

 private:
  std::mutex lock_;
  const size_t limit_;
  const size_t uncounted_;
  size_t used_ = 0;
};

// One reading's share of a budget, given back when it goes (or Release):
// held by the owner of what was read for as long as it keeps it.
class BudgetShare {
 public:
  explicit BudgetShare(ByteBudget& budget) : budget_(budget) {}
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  ~BudgetShare() { Release(); }

  // Holds a share that covers a reading of bytes; false when the budget
  // cannot.
  bool Cover(size_t bytes);
  // Gives back what is held (a refused reading that drops its bytes, a
  // request that has been answered).
  void Release();
  // True once a Cover was refused.
  bool refused() const { return refused_; }
  // The budget's limit.
  size_t limit() const { return budget_.limit(); }

 private:
  ByteBudget& budget_;
  size_t held_ = 0;
  bool refused_ = false;
};

}  // namespace common
