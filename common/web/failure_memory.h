// The bounded store behind the failed-login memory (login_failures.h): a
// value per key (an address, an account name, a locked account), found by
// hash and kept in the order the keys were last touched, so that entries
// whose time is over are dropped from the old end, a few at each failure,
// never by a walk over all of them.
//
// At most `capacity` keys are remembered one by one. Past that, the entry
// touched longest ago is folded into one of a fixed number of buckets
// picked by a hash of its key (with a per-process seed): a bucket keeps the
// largest count that any entry folded into it had of its own, with its
// time (Value::Fold). A key that is not remembered starts from its bucket
// (Value::Inherit), so a count that made room is never forgotten early: it
// lives on in its bucket, shared with the keys that happen to fall there,
// and can only make their waits longer. What a key took from its bucket is
// not folded back, so the keys of a bucket do not add up. Flooding the
// memory with made-up names therefore cannot bring a real name's count back
// to nothing; it costs its sender's names their own counts, and may
// lengthen the wrong answers of the few names that share a bucket with a
// guessed one.
//
// Value: copyable, default-constructible, with
//   static void Fold(Value& into, const Value& from);  // from's own counts
//   static Value Inherit(const Value& bucket);  // a new key's start
//   bool InUse() const;  // an entry in use is never folded away
// Not thread-safe: the owner's lock guards it. Nothing on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace common {

template <typename Value>
class FailureMemory {
 public:
  FailureMemory(size_t capacity, size_t buckets) : capacity_(capacity), bucket_count_(buckets) {
    std::random_device random;
    seed_ = (uint64_t{random()} << 32) ^ random();
  }
  FailureMemory(const FailureMemory&) = delete;
  FailureMemory& operator=(const FailureMemory&) = delete;

  // The entry of key, or nullptr when key is not remembered one by one.
  Value* Find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->value;
  }

  // The entry of key, made the newest. A key not remembered starts from its
  // bucket (empty until the memory first overflowed), after the oldest entry
  // not in use has been folded away when the memory is full.
  Value& Touch(std::string_view key) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      order_.splice(order_.end(), order_, it->second);
      return it->second->value;
    }
    if (order_.size() >= capacity_) FoldOldest();
    order_.push_back(Item{std::string(key), buckets_.empty() ? Value{} : Value::Inherit(buckets_[Bucket(key)])});
    auto item = std::prev(order_.end());
    index_.emplace(std::string_view(item->key), item);
    return item->value;
  }

  // Forgets key's own entry (its bucket keeps what was folded into it).
  void Erase(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    auto item = it->second;
    index_.erase(it);
    order_.erase(item);
  }

  // Drops the entries touched longest ago while over(value) says their time
  // is over; stops at the first whose time is not.
  template <typename Over>
  void DropOver(Over over) {
    while (!order_.empty() && over(order_.front().value)) {
      index_.erase(std::string_view(order_.front().key));
      order_.pop_front();
    }
  }

  size_t size() const { return order_.size(); }

 private:
  struct Item {
    std::string key;
    Value value;
  };
  using Iterator = typename std::list<Item>::iterator;

  size_t Bucket(std::string_view key) const {
    // splitmix64 over the seeded hash.
    uint64_t x = std::hash<std::string_view>{}(key) ^ seed_;
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<size_t>((x ^ (x >> 31)) % bucket_count_);
  }

  // Folds the oldest entry not in use into its bucket; entries in use (a
  // login being checked) go to the new end instead, so at most as many are
  // passed over as logins are being checked.
  void FoldOldest() {
    for (size_t tries = order_.size(); tries > 0; --tries) {
      Iterator oldest = order_.begin();
      if (oldest->value.InUse()) {
        order_.splice(order_.end(), order_, oldest);
        continue;
      }
      if (buckets_.empty()) buckets_.resize(bucket_count_);
      Value::Fold(buckets_[Bucket(oldest->key)], oldest->value);
      index_.erase(std::string_view(oldest->key));
      order_.erase(oldest);
      return;
    }
  }

  const size_t capacity_;
  const size_t bucket_count_;
  uint64_t seed_ = 0;
  std::list<Item> order_;  // touched longest ago first
  std::unordered_map<std::string_view, Iterator> index_;  // views of the items' keys
  std::vector<Value> buckets_;
};

}  // namespace common
