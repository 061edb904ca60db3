// The debug-log engine.
//
// One lock guards the file, its date and the writing of a line, so lines of
// different threads never interleave. Nothing waits or sleeps under it: a
// rotation is one rename. The echo is outside that lock and never blocks: it
// goes to the console buffer, which a background thread writes out within
// milliseconds (see platform/console.h; text past its cap is dropped).
#include "common/runtime/debug_log.h"

#include <cstdio>

#include "common/runtime/thread_registry.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "platform/console.h"

namespace common {

DebugLogEngine::DebugLogEngine(const char* log_name, const char* bak_name)
    : log_name_(log_name), bak_name_(bak_name) {}

// Under the lock: moves the current log to .BAK (deleting it when the move
// fails) and starts a new one for today. A log that cannot be opened stays
// closed until the next date.
void DebugLogEngine::Rotate(const Date& today) {
  file_.Close();
  std::string log_path = config_.directory + log_name_;
  std::string bak_path = config_.directory + bak_name_;
  if (plat::FileExists(log_path) && !plat::RenameReplace(log_path, bak_path)) {
    plat::RemoveFile(log_path);
  }
  date_ = today;
  size_ = 0;
  if (!plat::DirectoryExists(config_.directory)) plat::CreateDirectoryPath(config_.directory);
  plat::File file;
  if (plat::OpenFile(log_path, plat::Access::Write, plat::Share::ShareAll,
                     plat::Disposition::OpenAlways, file) == plat::FileError::Ok &&
      file.SeekEnd()) {
    int64_t size = file.Size();
    size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    file_ = std::move(file);
  }
}

void DebugLogEngine::WriteLine(const plat::LocalTime& now, std::string_view tag,
                               std::string_view text) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%02u:%02u:%02u:%03u [%u] ", unsigned(now.hour),
                unsigned(now.minute), unsigned(now.second), unsigned(now.ms), GetThreadNumber());
  std::string line = prefix;
  line += tag;
  line += ":  ";
  line += text;
  line += "\r\n";

  plat::Lock lock(lock_);
  if (!config_.enabled) return;
  if (file_.IsOpen() && config_.max_bytes != 0 && size_ > config_.max_bytes) date_ = Date{};
  Date today{now.year, now.month, now.day};
  if (date_ != today) Rotate(today);
  if (file_.IsOpen() && file_.Write(line)) size_ += line.size();
}

int DebugLogEngine::Log(const char* tag, const char* raw_text) {
  // Texts from peers (message text, receipt ids, answers) reach these lines:
  // CR and LF are escaped here, as in the message logs, so no peer can start
  // a line of its own. Requests and URLs are logged as they came: their
  // passwords are not.
  // One string serves both: the echo "tag: text" LF, the tag and the text
  // escaped and masked in place, the log line taking the two from it.
  const std::string_view raw_tag = tag != nullptr ? tag : "";
  const std::string_view text = raw_text != nullptr ? raw_text : "";
  std::string echo;
  echo.reserve(raw_tag.size() + text.size() + 16);
  echo = raw_tag;
  EscapeCrLf(echo);
  const size_t tag_size = echo.size();
  echo += ": ";
  const size_t text_at = echo.size();
  echo += text;
  MaskSecretsFrom(echo, text_at);
  EscapeCrLf(echo, text_at);
  if (enabled_.load(std::memory_order_relaxed)) {
    DebugLogClock clock = clock_.load();
    const std::string_view both(echo);
    WriteLine(clock != nullptr ? clock() : plat::GetLocalTime(), both.substr(0, tag_size),
              both.substr(text_at));
  }
  echo += '\n';
  return static_cast<int>(plat::WriteStandardErrorNoWait(echo));
}

int DebugLogEngine::LogV(const char* tag, const char* format, va_list args) {
  std::string text;
  return VFormatString(text, format, args) ? Log(tag, text.c_str()) : 0;
}

void DebugLogEngine::Configure(const DebugLogConfig& config) {
  plat::Lock lock(lock_);
  file_.Close();
  config_ = config;
  enabled_.store(config.enabled);
  date_ = Date{};
  size_ = 0;
}

void DebugLogEngine::Close() {
  plat::Lock lock(lock_);
  file_.Close();
}

}  // namespace common
