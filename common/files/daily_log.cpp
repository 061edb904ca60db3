// Daily log files. See the header.
#include "common/files/daily_log.h"

#include <cstdio>
#include <utility>

#include "common/files/file_routines.h"

namespace common {

std::string DailyLogLineHead(const plat::LocalTime& t) {
  char head[64];
  // Only the year is not zero-padded; for example, "2024-01-02 10:00:05".
  std::snprintf(head, sizeof head, "%u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(t.year),
                static_cast<unsigned>(t.month), static_cast<unsigned>(t.day),
                static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                static_cast<unsigned>(t.second));
  return head;
}

std::string DailyLogFileName(std::string_view prefix, const plat::LocalTime& date) {
  char tail[32];
  // For example, prefix "SMSOUT-" and 2 January 2024 give "SMSOUT-20240102.LOG".
  std::snprintf(tail, sizeof tail, "%04u%02u%02u.LOG", static_cast<unsigned>(date.year),
                static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
  return std::string(prefix) + tail;
}

bool DailyLogFile::OpenLocked(const plat::LocalTime& now) {
  if (file_.IsOpen()) return true;
  std::string path = directory_() + DailyLogFileName(prefix_, now);
  plat::File file;
  // The file is opened read-write with readers allowed and created when absent, so earlier lines
  // of the same day are kept.
  plat::FileError result = plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                                          plat::Disposition::OpenAlways, file);
  // On NotFound, the open is tried once more, but only after CreateDirectoryPath succeeds.
  if (result == plat::FileError::NotFound && plat::CreateDirectoryPath(path)) {
    result = plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                            plat::Disposition::OpenAlways, file);
  }
  // SeekEnd makes writes go after what the file already holds; the date is recorded only on
  // success, so WriteLine can tell when the day has changed.
  if (result != plat::FileError::Ok || !file.SeekEnd()) return false;
  file_ = std::move(file);
  year_ = now.year;
  month_ = now.month;
  day_ = now.day;
  return true;
}

bool DailyLogFile::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  return OpenLocked(plat::GetLocalTime());
}

void DailyLogFile::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.Close();
}

bool DailyLogFile::WriteLine(std::string_view line, bool sync) {
  std::lock_guard<std::mutex> lock(mutex_);
  plat::LocalTime now = plat::GetLocalTime();
  // The date is read once under the lock, so a line always goes to the file of that date; closing
  // on a change makes OpenLocked open the new day's file.
  if (file_.IsOpen() && (now.year != year_ || now.month != month_ || now.day != day_)) {
    file_.Close();
  }
  if (!OpenLocked(now)) return false;
  bool written = file_.Write(line);
  // The result of Sync is not checked; only the write decides the return value.
  if (sync) file_.Sync();
  return written;
}

bool AppendLineWithRetry(const std::string& path, std::string_view line, uint32_t limit_ms) {
  plat::File file;
  // The file is opened once per line; OpenFileWithRetry waits out a sharing violation from another
  // writer for up to limit_ms, and any other error fails at once.
  return OpenFileWithRetry(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                           plat::Disposition::OpenAlways, file, limit_ms) == plat::FileError::Ok &&
         file.SeekEnd() && file.Write(line);
}

}  // namespace common
