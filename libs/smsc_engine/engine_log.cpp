// Debug mode and log lines of an SMSC engine. See the header.
#include "libs/smsc_engine/engine_log.h"

#include <cstdio>

namespace smsc {

// Formats log lines and sends each to the gateway's callback when one is set, otherwise to
// standard error in debug mode, and drops debug lines outside debug mode. Debug and Notice wrap
// their va_list forms, which check the atomic flags before calling Emit. Emit formats into a
// 1024-byte buffer, which cuts longer lines, and turns every byte below 0x20 into a blank.
void EngineLog::Debug(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VDebug(tag, format, args);
  va_end(args);
}

void EngineLog::VDebug(const char* tag, const char* format, va_list args) {
  if (!debug_.load()) return;
  Emit(tag, format, args);
}

void EngineLog::Notice(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VNotice(tag, format, args);
  va_end(args);
}

void EngineLog::VNotice(const char* tag, const char* format, va_list args) {
  // With no callback and debug mode off, Emit would write nowhere, so the line is not even
  // formatted.
  if (!debug_.load() && callback_.load() == nullptr) return;
  Emit(tag, format, args);
}

void EngineLog::Emit(const char* tag, const char* format, va_list args) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  for (char* p = buffer; *p; ++p) {
    // For example, "a\r\nb\x01" becomes "a  b ".
    if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';
  }
  if (LogCallback callback = callback_.load()) {
    callback(tag, buffer);
  } else if (debug_.load()) {
    std::fprintf(stderr, "%s: %s\n", tag, buffer);
  }
}

}  // namespace smsc
