// Control of the gateway's debug log (gateway/core/debug_log.h): main turns
// it on from the settings once they are read and closes it at shutdown.
//
// SMSDEBUG.LOG lives in the debug-log directory; only this process writes it.
// It is moved to SMSDEBUG.BAK (replacing the older one) at the first event
// after ConfigureDebugLog, at the first event of a new date and once it has
// grown past the size limit; so at most the current log and one .BAK exist.
#pragma once

#include "common/runtime/debug_log.h"

namespace gw {

// enabled: Debug; max_bytes: DebugMaxSize in bytes (0: no size limit).
using common::DebugLogConfig;

// Applies the configuration and points common's log sink at DebugLog. The
// open file, if any, is closed; the next event starts a new log (rotation).
void ConfigureDebugLog(const DebugLogConfig& config);

// Closes the file. Later events reach standard error only, until the date
// changes or ConfigureDebugLog is called again.
void CloseDebugLog();

// Tests replace the clock (null restores the local time).
using common::DebugLogClock;
void SetDebugLogClockForTest(DebugLogClock clock);

}  // namespace gw
