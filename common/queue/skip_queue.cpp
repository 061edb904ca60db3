// The skip queue: a sorted list of paths with seen marks.
#include "common/queue/skip_queue.h"

#include <algorithm>

#include "common/strings/log.h"

namespace common {
namespace {

void LogSizes(const char* tag, const SkipQ& queue) {
  LogF(tag, "Debug:  SkipQSize = %u, SkipQCount = %u", static_cast<unsigned>(queue.capacity),
       static_cast<unsigned>(queue.slots.size()));
}

// Compares a slot with a string_view for lower_bound, without building a string.
bool Less(const SkipQ::Slot& slot, std::string_view path) {
  return std::string_view(slot.path) < path;
}

}  // namespace

void SkipQAdd(SkipQ& queue, std::string_view path) {
  // A max_name of 0 disables the length bound.
  if (queue.limits.max_name != 0 && path.size() > queue.limits.max_name) return;
  if (queue.slots.size() >= queue.capacity) {
    // The first slots of a list are no news; a full list that grows is.
    const bool grows = queue.capacity != 0;
    // Example with the relay's step of 100: the 101st add raises the capacity from 100 to 200 and
    // logs.
    queue.capacity += queue.limits.step;
    queue.slots.reserve(queue.capacity);
    if (grows) LogSizes("SkipQAdd", queue);
  }
  // Added as seen so a Clean in the same pass keeps it. It sits after the sorted head, so Find
  // misses it until SkipQSort.
  queue.slots.push_back({std::string(path), true});
}

void SkipQSort(SkipQ& queue) {
  std::sort(queue.slots.begin(), queue.slots.end(),
            [](const SkipQ::Slot& a, const SkipQ::Slot& b) { return a.path < b.path; });
  queue.sorted = queue.slots.size();
}

bool SkipQFind(SkipQ& queue, std::string_view path) {
  // Only the sorted head is searched.
  auto end = queue.slots.begin() + static_cast<long>(queue.sorted);
  auto it = std::lower_bound(queue.slots.begin(), end, path, Less);
  if (it == end || it->path != path) return false;
  it->seen = true;
  return true;
}

void SkipQClearMarks(SkipQ& queue) {
  for (SkipQ::Slot& slot : queue.slots) slot.seen = false;
}

void SkipQClean(SkipQ& queue) {
  // Keeping order keeps the sorted head sorted.
  size_t kept_sorted = 0;
  size_t out = 0;
  for (size_t i = 0; i < queue.slots.size(); ++i) {
    if (!queue.slots[i].seen) continue;
    // Order is preserved, so the kept slots from the sorted head still form a sorted prefix.
    if (i < queue.sorted) ++kept_sorted;
    if (out != i) queue.slots[out] = std::move(queue.slots[i]);
    ++out;
  }
  queue.slots.resize(out);
  queue.sorted = kept_sorted;
  // Example: with 150 kept, spare 200 and capacity 400, the capacity becomes 350.
  if (queue.capacity > out + queue.limits.spare) {
    queue.capacity = out + queue.limits.spare;
    queue.slots.shrink_to_fit();
    queue.slots.reserve(queue.capacity);
    LogSizes("SkipQClean", queue);
  }
}

void SkipQFree(SkipQ& queue) {
  Log("SkipQFree", "Enter");
  // Swapping with an empty vector releases the memory; clear would keep it.
  std::vector<SkipQ::Slot>().swap(queue.slots);
  queue.capacity = 0;
  queue.sorted = 0;
  Log("SkipQFree", "Exit");
}

}  // namespace common
