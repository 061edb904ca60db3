// The trace hook of the shared routines: forwards to the program's debug log.
#include "common/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace common {
namespace {
// Read and replaced from any thread without a lock; while it is null, Log writes to stderr
// instead.
std::atomic<LogSink> g_sink{nullptr};
}  // namespace

void SetLogSink(LogSink sink) { g_sink.store(sink); }

void Log(const char* tag, const char* text) {
  LogSink sink = g_sink.load();
  if (sink != nullptr) {
    sink(tag, text);
  } else {
    std::fprintf(stderr, "%s: %s\n", tag, text);
  }
}

void LogF(const char* tag, const char* format, ...) {
  char small[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf consumes args, so a copy is kept for the second pass that formats text too long for
  // small.
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // A negative count is a formatting error, and nothing is logged.
  if (needed < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(needed) < sizeof small) {
    va_end(copy);
    Log(tag, small);
    return;
  }
  // Example: needed 1500 gives a 1501-byte string with room for the terminator, which is trimmed
  // back to 1500 after formatting.
  std::string big(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  big.resize(static_cast<size_t>(needed));
  Log(tag, big.c_str());
}

}  // namespace common
