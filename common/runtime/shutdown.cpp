// The restart trigger's comparison and the shutdown wait.
#include "common/runtime/shutdown.h"

#include <string>

#include "common/runtime/process_state.h"
#include "common/runtime/thread_registry.h"
#include "common/strings/log.h"
#include "platform/thread.h"

namespace common {
namespace {

// Only ASCII 'A' to 'Z' are folded; every other byte, including those above 127, is compared
// unchanged.
char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Orders like strcmp on the folded bytes read as unsigned, and on a common prefix the shorter text
// is smaller: "5" against "10" compares '5' with '1', so "5" is greater.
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
  // now is the first argument, so only a current value that orders after the start value counts;
  // "abc" to "ABC" compares equal and gives no restart.
  return CompareNoCase(now, at_start) > 0;
}

void PauseBetweenTurns(uint32_t ms) {
  constexpr uint32_t kStepMs = 100;
  // Sleeps whole 100 ms steps and then the remainder, checking for a stop before each: 250 ms
  // sleeps 100, 100 and 50, and 0 sleeps nothing.
  for (uint32_t slept = 0; slept < ms; slept += kStepMs) {
    if (StopRequested() || SharedByte(kShMemStopRequest) != 0) return;
    plat::SleepMs(ms - slept < kStepMs ? ms - slept : kStepMs);
  }
}

void WaitForBusyThreads() {
  // Short steps so that a quick stop stays quick; the report stays at 10 s.
  constexpr uint32_t kStepMs = 100;
  constexpr uint32_t kReportEveryMs = 10000;
  for (uint32_t waited = 0; BusyThreads() != 0; waited += kStepMs) {
    // waited counts steps, not measured time, so the report comes every 100th step and never on
    // the first pass; the names listed are all registered threads, which the busy count need not
    // match.
    if (waited != 0 && waited % kReportEveryMs == 0) {
      std::string names;
      for (const std::string& name : RegisteredThreadDescriptions()) {
        if (!names.empty()) names += ", ";
        names += name;
      }
      LogF("main", "Shutdown:  waiting for %u threads: %s", BusyThreads(), names.c_str());
    }
    plat::SleepMs(kStepMs);
  }
}

}  // namespace common
