// The shared byte budget of readers. See the header.
#include "common/runtime/byte_budget.h"

#include <algorithm>

namespace common {

bool ByteBudget::Take(size_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  // With used_ at 0 any request passes, even past the limit; otherwise it must fit what remains
  // (limit 100, used 70: 40 refused, 30 taken), and min keeps the subtraction from wrapping once a
  // lone reader left used_ above the limit.
  if (used_ != 0 && bytes > limit_ - std::min(used_, limit_)) return false;
  used_ += bytes;
  return true;
}

void ByteBudget::Give(size_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  used_ -= std::min(bytes, used_);
}

size_t ByteBudget::used() {
  std::lock_guard<std::mutex> guard(lock_);
  return used_;
}

bool BudgetShare::Cover(size_t bytes) {
  // Only growth over held_ is taken: Cover(30) then Cover(50) takes 30, then 20.
  if (bytes <= held_ || bytes <= budget_.uncounted()) return true;
  if (!budget_.Take(bytes - held_)) {
    refused_ = true;
    return false;
  }
  held_ = bytes;
  return true;
}

void BudgetShare::Release() {
  if (held_ != 0) budget_.Give(held_);
  held_ = 0;
}

}  // namespace common
