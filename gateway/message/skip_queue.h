// The skip queue of a connection thread (common/queue/skip_queue.h) with the
// gateway's limits: full paths of any length, slots in steps of 1000 and
// shrunk when more than 1000 are spare. SkipQAdd adds nothing when [ORVIK]
// OldRoutingLogic is set. One per thread, no lock; touches no files.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/queue/skip_queue.h"

namespace gw {

// Slots are allocated in steps of this many.
inline constexpr size_t kSkipQStep = 1000;

struct SkipQ : common::SkipQ {
  SkipQ() : common::SkipQ({kSkipQStep, kSkipQStep, 0}) {}
};

// Appends path, marked as seen, unless OldRoutingLogic is set.
void SkipQAdd(SkipQ& queue, std::string_view path);
using common::SkipQClean;
using common::SkipQClearMarks;
using common::SkipQFind;
using common::SkipQFree;
using common::SkipQSort;

}  // namespace gw
