// The ageing of dated log files. See the header.
#include "common/runtime/log_retention.h"

#include <cctype>
#include <vector>

#include "common/queue/day_counter.h"
#include "common/queue/journal.h"
#include "common/strings/log.h"
#include "common/strings/strings.h"
#include "platform/file.h"
#include "platform/lock_file.h"
#include "platform/thread.h"

namespace common {
namespace {

// Days since a fixed origin by the counter files' calendar (every year
// divisible by 4 is a leap year), so that differences agree with the day of
// year arithmetic of the log names.
int64_t DayNumber(int year, int day_of_year) {
  int64_t y = year;
  return 365 * y + (y + 3) / 4 + day_of_year;
}

// The value of digits of text at pos, or -1 when they are not all digits.
int Digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

int64_t LogFileAgeDays(int year, int month, int day, int today_year, int today_month,
                       int today_day) {
  if (month == 0) month = 1;
  int file_day = common::CounterDayOfYear(year, month, day);
  int today = common::CounterDayOfYear(today_year, today_month, today_day);
  if (file_day == 0 || today == 0) return -1;
  return DayNumber(today_year, today) - DayNumber(year, file_day);
}

uint32_t DeleteOldLogFiles(const std::string& directory, uint32_t days,
                           std::string_view scan_pattern,
                           std::initializer_list<std::string_view> prefixes) {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(directory, std::string(scan_pattern), entries);
  plat::LocalTime now = plat::GetLocalTime();
  uint32_t deleted = 0;
  for (const plat::DirEntry& e : entries) {
    if (e.is_dir || e.is_symlink) continue;
    size_t date_pos = 0;
    for (std::string_view prefix : prefixes) {
      if (StartsWithNoCase(e.name, prefix)) date_pos = prefix.size();
    }
    if (date_pos == 0) continue;
    int year = Digits(e.name, date_pos, 4);
    int month = Digits(e.name, date_pos + 4, 2);
    int day = Digits(e.name, date_pos + 6, 2);
    if (year < 0 || month < 0 || day < 0) continue;
    int64_t age = LogFileAgeDays(year, month, day, now.year, now.month, now.day);
    if (age > static_cast<int64_t>(days) && plat::RemoveIfUnheld(directory + e.name)) {
      ++deleted;
    }
  }
  return deleted;
}

namespace {

bool RemovesDirectory(std::string_view pattern) {
  return pattern.empty() || pattern == "*" || pattern == "*.*";
}

}  // namespace

uint32_t DeleteFilesOlderThan(const std::string& directory, std::string_view pattern,
                              int64_t limit, FileAge age) {
  std::string dir = directory;
  if (dir.empty() || dir.back() != '/') dir += '/';
  std::string_view match = pattern.empty() ? std::string_view("*") : pattern;
  uint32_t deleted = 0;

  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "*", entries);
  for (const plat::DirEntry& e : entries) {
    if (e.is_dir && !e.is_symlink) {
      deleted += DeleteFilesOlderThan(dir + e.name, pattern, limit, age);
    }
  }

  entries.clear();
  plat::ScanDirectory(dir, match, entries, plat::ScanDetail::WithStat);
  for (const plat::DirEntry& e : entries) {
    if (e.is_dir) continue;
    std::string path = dir + e.name;
    int64_t time = e.mtime;
    if (age == FileAge::kCreated && !e.is_symlink) time = plat::FileBirthTime(path);
    if (time < 0 || time >= limit) continue;
    // A link is removed as a link; a file only while nobody holds it.
    bool removed = e.is_symlink ? plat::RemoveFile(path) : plat::RemoveIfUnheld(path);
    if (removed) {
      JournalFileLeft(path);  // a queue file aged out is not brought back
      Log("DeleteFilesOlderThan", path.c_str());
      ++deleted;
    }
  }

  if (RemovesDirectory(pattern)) {
    std::string without_slash = dir;
    while (without_slash.size() > 1 && without_slash.back() == '/') without_slash.pop_back();
    plat::RemoveDirectory(without_slash);
  }
  return deleted;
}

}  // namespace common
