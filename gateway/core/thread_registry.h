// The gateway's names for the thread registry and busy counter both programs
// share (common/runtime/thread_registry.h). The gateway's Debug2 turns on the trace
// of thread numbers (SetGlobalSettings does it).
#pragma once

#include "common/runtime/thread_registry.h"

namespace gw {

using common::kThreadSlots;
using common::kMaxThreadDescription;
using common::AssignThreadNumber;
using common::GetThreadNumber;
using common::ReleaseThreadNumber;
using common::IncrementBusyThreads;
using common::DecrementBusyThreads;
using common::BusyThreads;
using common::RegisteredThreadDescriptions;
using common::ThreadFrame;
using common::TakeThreadSlot;
using common::FreeThreadSlot;
using common::ThreadDescriptionForFault;

}  // namespace gw
