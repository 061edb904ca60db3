// The supervisor loop (restart on configuration change).
// Reads ORVIK.INI through pradlo, which sees changes
// of the file made while the program runs.
#include "gateway/app/supervisor.h"

#include <vector>

#include "common/runtime/shutdown.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/exception_log.h"
#include "gateway/core/process_state.h"
#include "gateway/core/retention.h"
#include "gateway/core/statistics.h"
#include "gateway/core/thread_registry.h"
#include "libs/pradlo/pradlo.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace gw {

void RunSupervisorLoop(const std::string& trigger_at_start, void (*each_turn)()) {
  int last_hour = -1;
  while (!StopRequested() && SharedByte(kShMemStopRequest) == 0) {
    // Hourly purging of old logs and data, the statistics flush and, through
    // each_turn, the deferred deletions of long-message lock files.
    int hour = plat::GetLocalTime().hour;
    if (hour != last_hour) {
      last_hour = hour;
      PurgeLogFiles();
      PurgeDataFiles();
    }
    FlushStatistics();
    if (each_turn != nullptr) each_turn();
    // Memory freed by the connection threads stays in the allocator's
    // per-thread pools; returning it each turn keeps the size of a busy
    // gateway flat instead of growing with the traffic it has seen.
    plat::ReleaseFreeMemory();
    RefreshExceptionLogClock();
    std::string trigger = pradlo::SMSIniGetProfileString("ORVIK", "ConfigurationUpdateTriggerRestart");
    if (RestartTriggerRaised(trigger_at_start, trigger)) {
      SetStopFlag();
      SetSharedByte(kShMemStopRequest, 1);
      DebugLog("main", "Restarting for configuration update");
      break;
    }
    common::PauseBetweenTurns(1000);
  }
}

}  // namespace gw
