// The delay queue: messages submitted for a later time wait in
// Q/DELAYQ/<yyyymmdd>/<hhmm>/ (GetQueueDirectory puts them there), directly
// or in the sub-queue they were written for (a route queue RT_-_..._-_, an
// account's queue, and the batch directories ###hhhh below those). One
// ThreadProcessDelayQ thread moves each file into the same place under the
// live queue root once its minute has come, so the connection threads claim
// it like any other queue file.
//
// A file is moved only while claimed (common/queue/queue_file_claim.h), so one
// that a writer still holds, or an empty one a writer may just have made, is
// left for a later scan; the move never replaces a file of the same name in
// the live queue (such a file stays in the delay queue and is logged).
// Emptied sub-queue, minute and date directories are removed; anything
// left keeps its directory for the next scan.
#pragma once

#include <cstddef>

#include "platform/thread.h"

namespace gw {

// Thread procedure; main starts one. Once a second until the program stops.
void ThreadProcessDelayQ();

// One scan at the local time now: releases every minute directory of a date
// before today, and today's whose hhmm is not after now's. Date directories
// are named by exactly eight digits; minute directories begin with four
// digits; other names are never touched. Returns the number of files moved
// (each also raises the outbound queue gauge by 1).
size_t ReleaseDelayQueue(const plat::LocalTime& now);

// The number of messages waiting in the delay queue: the files of every
// minute directory and of its sub-queues, as deep as a release looks.
// Reads directories only; takes no claim.
size_t CountDelayedMessages();

}  // namespace gw
