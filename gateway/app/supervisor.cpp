// The supervisor loop (restart on configuration change) and the shutdown wait
// for the worker threads. Reads ORVIK.INI through pradlo, which sees changes
// of the file made while the program runs.
#include "gateway/app/supervisor.h"

#include <vector>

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
namespace {

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(FoldCase(a[i]));
    unsigned char y = static_cast<unsigned char>(FoldCase(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool RestartTriggerRaised(std::string_view at_start, std::string_view now) {
  return CompareNoCase(now, at_start) > 0;
}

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
    plat::SleepMs(1000);
  }
}

void WaitForBusyThreads() {
  // Short steps so that a quick stop stays quick; the report stays at 10 s.
  constexpr uint32_t kStepMs = 100;
  constexpr uint32_t kReportEveryMs = 10000;
  for (uint32_t waited = 0; BusyThreads() != 0; waited += kStepMs) {
    if (waited != 0 && waited % kReportEveryMs == 0) {
      std::string names;
      for (const std::string& name : RegisteredThreadDescriptions()) {
        if (!names.empty()) names += ", ";
        names += name;
      }
      DebugLogF("main", "Shutdown:  waiting for %u threads: %s", BusyThreads(), names.c_str());
    }
    plat::SleepMs(kStepMs);
  }
}

}  // namespace gw
