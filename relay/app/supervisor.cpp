// Reads ORVIK.INI through pradlo, which sees changes of the file made while
// the program runs.
#include "relay/app/supervisor.h"

#include "common/runtime/process_state.h"
#include "common/runtime/shutdown.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"

namespace relay {

void RunSupervisorLoop(const std::string& trigger_at_start, const SupervisorWork& work) {
  // -1 is never a clock value, so the first comparison always differs.
  int last_hour = -1;
  int last_minute = -1;
  // The loop ends on either this process's stop flag or the stop byte in the shared block,
  // whichever is set.
  while (!common::StopRequested() && common::SharedByte(common::kShMemStopRequest) == 0) {
    plat::LocalTime now = plat::GetLocalTime();
    if (now.hour != last_hour) {
      last_hour = now.hour;
      for (void (*step)() : work.hourly) step();
    }
    if (now.minute != last_minute) {
      last_minute = now.minute;
      for (void (*step)() : work.per_minute) step();
    }
    std::string trigger =
        pradlo::SMSIniGetProfileString("ORVIK", "ConfigurationUpdateTriggerRestart");
    if (common::RestartTriggerRaised(trigger_at_start, trigger)) {
      common::SetStopFlag();
      // Both stops are raised so that a reader of either sees the restart. The break skips the
      // turn's each_turn work and the pause.
      common::SetSharedByte(common::kShMemStopRequest, 1);
      DebugLog("main", "Restarting for configuration update");
      break;
    }
    for (void (*step)() : work.each_turn) step();
    common::PauseBetweenTurns(1000);
  }
}

}  // namespace relay
