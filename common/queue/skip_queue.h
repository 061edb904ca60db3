// A skip queue: names of queue files that a worker has found not to be its
// own, so that later passes pass over them without opening them again.
// Entries of files that have left the queue drop out after a pass in which
// they were not seen. Each program sets the growth step, the spare room kept
// before the array shrinks and the longest name (SkipQLimits); the gateway's
// connection threads key it by full path, the relay's route workers by the
// path below the queue directory.
//
// Use in a pass: SkipQClearMarks at its start; SkipQFind before opening a
// file (a hit marks the entry); SkipQAdd for a file found to belong
// elsewhere (searchable from the next pass); at the end SkipQClean, then
// SkipQSort. SkipQFree when the worker ends. One per thread, no lock;
// touches no files. Size changes are logged through common::LogF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common {

struct SkipQLimits {
  size_t step = 0;      // slots are allocated in steps of this many
  size_t spare = 0;     // the array shrinks when more than this many slots are spare
  size_t max_name = 0;  // longer names are never added; 0 = no bound
};

struct SkipQ {
  explicit SkipQ(SkipQLimits set_limits) : limits(set_limits) {}
  struct Slot {
    std::string path;
    bool seen = false;
  };
  SkipQLimits limits;
  std::vector<Slot> slots;  // used slots; the first `sorted` are sorted
  size_t capacity = 0;      // slots allocated
  size_t sorted = 0;
};

// Appends path, marked as seen, unless it is longer than max_name. Grows by
// `step` slots when full; a list that had slots and grows logs
// "Debug:  SkipQSize = %u, SkipQCount = %u" under "SkipQAdd" (its first
// slots log nothing).
void SkipQAdd(SkipQ& queue, std::string_view path);
// Sorts every used slot by byte-wise comparison; all become searchable.
void SkipQSort(SkipQ& queue);
// Binary search among the sorted slots; a found slot is marked. True when
// found.
bool SkipQFind(SkipQ& queue, std::string_view path);
void SkipQClearMarks(SkipQ& queue);
// Keeps only the marked slots, in order; shrinks the capacity to the count
// plus `spare` when it exceeds that (logged under "SkipQClean").
void SkipQClean(SkipQ& queue);
// Empties the queue and frees its memory.
void SkipQFree(SkipQ& queue);

}  // namespace common
