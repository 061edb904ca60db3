// Debug mode and log lines of a framed text-protocol SMSC engine (UCP/EMI,
// CIMD2): each engine holds one EngineLog for its process. Texts from the
// SMSC may reach a log line, so control characters are replaced before the
// line leaves. No files. Thread-safe; never blocks but in the callback.
#pragma once

#include <atomic>
#include <cstdarg>

namespace smsc {

// The gateway's sink of log lines.
using LogCallback = void (*)(const char* tag, const char* text);

class EngineLog {
 public:
  void SetDebugMode(bool on) { debug_.store(on); }
  bool DebugMode() const { return debug_.load(); }
  void SetCallback(LogCallback callback) { callback_.store(callback); }

  // A debug line; skipped (without formatting) when debug mode is off.
  void Debug(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void VDebug(const char* tag, const char* format, va_list args);
  // A notable event (a peer's fault, a lost link): always to the callback,
  // to standard error in debug mode.
  void Notice(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void VNotice(const char* tag, const char* format, va_list args);

 private:
  void Emit(const char* tag, const char* format, va_list args);

  std::atomic<bool> debug_{false};
  std::atomic<LogCallback> callback_{nullptr};
};

}  // namespace smsc
