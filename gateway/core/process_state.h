// Process-wide run state of the gateway: the stop flag, the shared-memory
// block "ZINT_ORVIK_ShMem" and HandlerRoutine (common/runtime/process_state.h, by
// the names the gateway has always used), the two auto-reset events that
// wake the inbound workers, and whether [IPNotify] has entries.
#pragma once

#include "common/runtime/process_state.h"
#include "platform/thread.h"

namespace gw {

using common::kProductBanner;
using common::kShMemSize;
using common::ShMemByte;
using common::kShMemStopRequest;
using common::kShMemWebStarted;
using common::kShMemWebPortFailed;
using common::kShMemSmppStarted;
using common::kShMemSmppFailed;
using common::StopRequested;
using common::SetStopFlag;
using common::SleepUnlessStopping;
using common::AttachSharedBlock;
using common::SharedByte;
using common::SetSharedByte;
using common::HandlerRoutine;

// The first event wakes the workers of received messages (.IN files), the
// second the workers of received receipts (.REC files). Writers Set them
// after publishing a file; workers Wait with a time limit.
plat::AutoResetEvent& InboundSmsEvent();
plat::AutoResetEvent& InboundReceiptEvent();

// Whether the [IPNotify] section of QUIB.INI holds entries; set at start,
// may be refreshed while running.
bool IpNotifyPresent();
void SetIpNotifyPresent(bool present);

}  // namespace gw
