// The debug log: SMSDEBUG.LOG lines "hh:mm:ss:mmm [n] Tag:  text" CR LF when
// Debug is on, and "tag: text" on standard error for every event.
//
// One lock guards the file, its date and the writing of a line, so lines of
// different threads never interleave. The echo is outside that lock and never
// blocks: it goes to the console buffer, which a background thread writes out
// within milliseconds (see platform/console.h; text past its cap is dropped).
#include "gateway/core/debug_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/log.h"
#include "common/safe_text.h"
#include "common/strings.h"
#include "gateway/core/debug_log_control.h"
#include "gateway/core/thread_registry.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr char kLogName[] = "SMSDEBUG.LOG";
constexpr char kBakName[] = "SMSDEBUG.BAK";

struct Date {
  int year = 0, month = 0, day = 0;  // 0: no date, so the next event rotates
  bool operator==(const Date&) const = default;
};

struct DebugLogState {
  plat::CriticalSection lock;
  DebugLogConfig config;
  plat::File file;
  Date date;        // the date the open log belongs to
  uint64_t size = 0;  // bytes in the open log
};

DebugLogState& State() {
  static DebugLogState state;
  return state;
}

std::atomic<DebugLogClock> g_clock{nullptr};
// Mirrors config.enabled so that events with the log off skip the formatting.
std::atomic<bool> g_enabled{false};

plat::LocalTime Now() {
  DebugLogClock clock = g_clock.load();
  return clock != nullptr ? clock() : plat::GetLocalTime();
}

void SinkToDebugLog(const char* tag, const char* text) { DebugLog(tag, text); }

// Under the lock: moves the current log to .BAK (deleting it when the move
// fails) and starts a new one for today. A log that cannot be opened stays
// closed until the next date.
void Rotate(DebugLogState& state, const Date& today) {
  state.file.Close();
  std::string log_path = state.config.directory + kLogName;
  std::string bak_path = state.config.directory + kBakName;
  if (plat::FileExists(log_path) && !plat::RenameReplace(log_path, bak_path)) {
    plat::RemoveFile(log_path);
  }
  state.date = today;
  state.size = 0;
  if (!plat::DirectoryExists(state.config.directory)) plat::CreateDirectoryPath(state.config.directory);
  plat::File file;
  if (plat::OpenFile(log_path, plat::Access::Write, plat::Share::ShareAll,
                     plat::Disposition::OpenAlways, file) == plat::FileError::Ok &&
      file.SeekEnd()) {
    int64_t size = file.Size();
    state.size = size > 0 ? static_cast<uint64_t>(size) : 0;
    state.file = std::move(file);
  }
}

void WriteLine(const plat::LocalTime& now, const char* tag, const char* text) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%02u:%02u:%02u:%03u [%u] ", unsigned(now.hour),
                unsigned(now.minute), unsigned(now.second), unsigned(now.ms), GetThreadNumber());
  std::string line = prefix;
  line += tag;
  line += ":  ";
  line += text;
  line += "\r\n";

  DebugLogState& state = State();
  plat::Lock lock(state.lock);
  if (!state.config.enabled) return;
  if (state.file.IsOpen() && state.config.max_bytes != 0 && state.size > state.config.max_bytes) {
    state.date = Date{};
  }
  Date today{now.year, now.month, now.day};
  if (state.date != today) Rotate(state, today);
  if (state.file.IsOpen() && state.file.Write(line)) state.size += line.size();
}

}  // namespace

int DebugLog(const char* tag, const char* raw_text) {
  if (tag == nullptr) tag = "";
  // Texts from peers (message text, receipt ids, answers) reach these lines:
  // CR and LF are escaped here, as in the message logs, so no peer can start
  // a line of its own. Requests and URLs are logged as they came: their
  // passwords are not.
  std::string safe_tag = tag;
  std::string safe_text = common::MaskSecrets(raw_text != nullptr ? raw_text : "");
  common::EscapeCrLf(safe_tag);
  common::EscapeCrLf(safe_text);
  if (g_enabled.load(std::memory_order_relaxed)) WriteLine(Now(), safe_tag.c_str(), safe_text.c_str());
  std::string echo = safe_tag;
  echo += ": ";
  echo += safe_text;
  echo += '\n';
  return static_cast<int>(plat::WriteStandardErrorNoWait(echo));
}

int DebugLogF(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  bool formatted = common::VFormatString(text, format, args);
  va_end(args);
  return formatted ? DebugLog(tag, text.c_str()) : 0;
}

void ConfigureDebugLog(const DebugLogConfig& config) {
  DebugLogState& state = State();
  {
    plat::Lock lock(state.lock);
    state.file.Close();
    state.config = config;
    g_enabled.store(config.enabled);
    state.date = Date{};
    state.size = 0;
  }
  common::SetLogSink(SinkToDebugLog);
}

void CloseDebugLog() {
  DebugLogState& state = State();
  plat::Lock lock(state.lock);
  state.file.Close();
}

void SetDebugLogClockForTest(DebugLogClock clock) { g_clock.store(clock); }

}  // namespace gw
