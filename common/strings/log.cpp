// The trace hook of the shared routines: forwards to the program's debug log.
#include "common/strings/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/strings/strings.h"
#include "platform/console.h"

namespace common {
namespace {
std::atomic<LogSink> g_sink{nullptr};
std::atomic<LogSwitch> g_switch{nullptr};
}  // namespace

void SetLogSink(LogSink sink, LogSwitch on) {
  g_switch.store(on);
  g_sink.store(sink);
}

bool LogDetail() {
  LogSwitch on = g_switch.load();
  return on == nullptr || on();
}

void Log(const char* tag, const char* text) {
  LogSink sink = g_sink.load();
  if (sink != nullptr) {
    sink(tag, text);
  } else {
    // The same path as the gateway's echo, so early lines keep their order.
    plat::WriteStandardErrorNoWait(std::string(tag) + ": " + text + "\n");
  }
}

void LogF(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  bool formatted = VFormatString(text, format, args);
  va_end(args);
  if (formatted) Log(tag, text.c_str());
}

}  // namespace common
