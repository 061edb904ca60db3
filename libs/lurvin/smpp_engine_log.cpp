// Log lines of the SMPP engine. Texts from the peer may reach a line, so
// control characters are replaced before the line leaves.
#include "libs/lurvin/smpp_engine_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace lurvin {
namespace {

std::atomic<bool> g_debug{false};
std::atomic<SMPPLogCallback> g_callback{nullptr};

void Emit(const char* tag, const char* format, va_list args) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  for (char* p = buffer; *p; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';
  }
  if (SMPPLogCallback callback = g_callback.load()) {
    callback(tag, buffer);
  } else if (g_debug.load()) {
    std::fprintf(stderr, "%s: %s\n", tag, buffer);
  }
}

}  // namespace

void SetEngineDebugMode(bool on) { g_debug.store(on); }
bool EngineDebugMode() { return g_debug.load(); }
void SetEngineLogCallback(SMPPLogCallback callback) { g_callback.store(callback); }

void EngineDebug(const char* tag, const char* format, ...) {
  if (!g_debug.load()) return;
  va_list args;
  va_start(args, format);
  Emit(tag, format, args);
  va_end(args);
}

void EngineNotice(const char* tag, const char* format, ...) {
  if (!g_debug.load() && g_callback.load() == nullptr) return;
  va_list args;
  va_start(args, format);
  Emit(tag, format, args);
  va_end(args);
}

}  // namespace lurvin
