// The relay's instance of the debug-log engine.
#include "relay/core/debug_log.h"

#include <cstdarg>

#include "common/runtime/debug_log.h"
#include "common/strings/log.h"

namespace relay {
namespace {

common::DebugLogEngine& Engine() {
  static common::DebugLogEngine engine(kDebugLogName, kDebugBakName);
  return engine;
}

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

void ConfigureDebugLog(bool enabled, uint64_t max_bytes, const std::string& directory) {
  Engine().Configure({enabled, max_bytes, directory});
  common::SetLogSink(SinkToDebugLog, DebugLogOn);
}

void CloseDebugLog() { Engine().Close(); }

}  // namespace relay
