// The skip queue of a connection thread: full paths of queue files that the
// thread has found not to be its own, so that later passes pass over them
// without opening and loading them again. Entries of files that have left
// the queue drop out after a pass in which they were not seen.
//
// Use in a pass: SkipQClearMarks at its start; SkipQFind before opening a
// file (a hit marks the entry); SkipQAdd for a file found to belong
// elsewhere (searchable from the next pass); at the end SkipQClean (only
// after a pass without a connection failure), then SkipQSort. SkipQFree when
// the connection ends. One per thread, no lock; touches no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// Slots are allocated in steps of this many.
inline constexpr size_t kSkipQStep = 1000;

struct SkipQ {
  struct Slot {
    std::string path;
    bool seen = false;
  };
  std::vector<Slot> slots;  // used slots; the first `sorted` are sorted
  size_t capacity = 0;      // slots allocated (a multiple of kSkipQStep)
  size_t sorted = 0;
};

// Appends path, marked as seen. Nothing is added when [ORVIK]
// OldRoutingLogic is set. Grows by kSkipQStep slots when full, logging
// "Debug:  SkipQSize = %u, SkipQCount = %u" under "SkipQAdd".
void SkipQAdd(SkipQ& queue, std::string_view path);
// Sorts every used slot by byte-wise comparison; all become searchable.
void SkipQSort(SkipQ& queue);
// Binary search among the sorted slots; a found slot is marked. True when
// found.
bool SkipQFind(SkipQ& queue, std::string_view path);
void SkipQClearMarks(SkipQ& queue);
// Keeps only the marked slots, in order; shrinks the capacity to the count
// plus kSkipQStep when it exceeds that (logged under "SkipQClean").
void SkipQClean(SkipQ& queue);
// Empties the queue and frees its memory.
void SkipQFree(SkipQ& queue);

}  // namespace gw
