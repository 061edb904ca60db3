// The debug-log engine both programs use, one instance per program with its
// own file names (the gateway's SMSDEBUG.LOG/SMSDEBUG.BAK, the relay's
// QUIBDEBUG.LOG/QUIBDEBUG.BAK): lines "hh:mm:ss:mmm [n] tag:  text" CR LF
// in the debug-log directory when enabled, and "tag: text" on standard error
// for every event, enabled or not. Safe from any thread.
//
// Only the owning process writes its log. It is moved to the .BAK name
// (replacing the older one) at the first event after Configure, at the first
// event of a new date and once it has grown past the size limit; so at most
// the current log and one .BAK exist.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/thread.h"

namespace common {

struct DebugLogConfig {
  bool enabled = false;     // write the file (standard error always)
  uint64_t max_bytes = 0;   // size limit in bytes; 0 turns it off
  std::string directory;    // ends with '/'
};

using DebugLogClock = plat::LocalTime (*)();

class DebugLogEngine {
 public:
  // The names are plain file names inside the configured directory.
  DebugLogEngine(const char* log_name, const char* bak_name);
  DebugLogEngine(const DebugLogEngine&) = delete;
  DebugLogEngine& operator=(const DebugLogEngine&) = delete;

  // Logs one event; returns the number of characters echoed to standard
  // error. Null tag or text count as "".
  int Log(const char* tag, const char* text);
  // Log with the text formatted as by printf; an unformattable text logs
  // nothing and returns 0.
  int LogV(const char* tag, const char* format, va_list args);

  // Applies the configuration; the open file, if any, is closed and the next
  // event starts a new log (rotation).
  void Configure(const DebugLogConfig& config);
  // Closes the file. Later events reach standard error only, until the date
  // changes or Configure is called again.
  void Close();
  // Whether the file is written (Debug on).
  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  // Tests replace the clock (null restores the local time).
  void SetClock(DebugLogClock clock) { clock_.store(clock); }

 private:
  struct Date {
    int year = 0, month = 0, day = 0;  // 0: no date, so the next event rotates
    bool operator==(const Date&) const = default;
  };
  void Rotate(const Date& today);
  void WriteLine(const plat::LocalTime& now, std::string_view tag, std::string_view text);

  const std::string log_name_;
  const std::string bak_name_;
  std::atomic<DebugLogClock> clock_{nullptr};
  // Mirrors config_.enabled so that events with the log off skip the formatting.
  std::atomic<bool> enabled_{false};
  plat::CriticalSection lock_;  // guards everything below
  DebugLogConfig config_;
  plat::File file_;
  Date date_;         // the date the open log belongs to
  uint64_t size_ = 0; // bytes in the open log
};

}  // namespace common
