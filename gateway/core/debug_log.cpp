// The gateway's debug log: SMSDEBUG.LOG and SMSDEBUG.BAK through the engine
// both programs share (common/runtime/debug_log.h).
#include "gateway/core/debug_log.h"

#include <cstdarg>
#include <string>

#include "common/runtime/debug_log.h"
#include "common/strings/log.h"
#include "gateway/core/debug_log_control.h"

namespace gw {
namespace {

// A function-local static, so the engine is built once, on first use, even when several threads
// log at the same moment.
common::DebugLogEngine& Engine() {
  static common::DebugLogEngine engine("SMSDEBUG.LOG", "SMSDEBUG.BAK");
  return engine;
}

// Adapts DebugLog to the sink signature that common expects and drops the count DebugLog returns.
void SinkToDebugLog(const char* tag, const char* text) { DebugLog(tag, text); }
bool DebugLogOn() { return Engine().enabled(); }

}  // namespace

int DebugLog(const char* tag, const char* text) { return Engine().Log(tag, text); }

int DebugLogF(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = Engine().LogV(tag, format, args);
  va_end(args);
  return written;
}

void ConfigureDebugLog(const DebugLogConfig& config) {
  Engine().Configure(config);
  // The sink is installed after Configure, so common's log calls already see the new
  // configuration.
  common::SetLogSink(SinkToDebugLog, DebugLogOn);
}

void CloseDebugLog() { Engine().Close(); }

void SetDebugLogClockForTest(DebugLogClock clock) { Engine().SetClock(clock); }

}  // namespace gw
