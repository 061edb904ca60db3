// Daily log files both programs write: one comma-separated line per event,
// one file "<prefix>yyyymmdd.LOG" per local date in a directory the program
// gives (the gateway's SMSOUT-, SMSIN-, SMSWEB- logs, the relay's QUIB-
// transaction log), and the per-account SMS-yyyymmdd.LOG that both programs
// append to, opened for each line.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/thread.h"

namespace common {

// "yyyy-mm-dd hh:mm:ss", the first field of every line of these logs.
std::string DailyLogLineHead(const plat::LocalTime& t);

// "<prefix>yyyymmdd.LOG" of the date.
std::string DailyLogFileName(std::string_view prefix, const plat::LocalTime& date);

// One daily log: an open file (one writer, readers welcome) and a lock, so
// lines never interleave; a line goes to the file of the date it is written
// on. directory() is asked at each open (ends with '/'; created when missing).
class DailyLogFile {
 public:
  DailyLogFile(std::string prefix, std::function<std::string()> directory)
      : prefix_(std::move(prefix)), directory_(std::move(directory)) {}

  // Opens today's file when closed; true when open.
  bool Open();
  void Close();
  // Writes one finished line (with its line end), first moving to the file
  // of today when the date changed; sync flushes it to disk. False when no
  // file could be opened (the line is lost).
  bool WriteLine(std::string_view line, bool sync = false);

 private:
  bool OpenLocked(const plat::LocalTime& now);

  std::string prefix_;
  std::function<std::string()> directory_;
  std::mutex mutex_;
  plat::File file_;
  int year_ = 0, month_ = 0, day_ = 0;  // the date of the open file
};

// Appends line at the end of path (its directory created when missing),
// opened for this line only with one writer at a time: while another writer
// has it, the open is retried for up to limit_ms. So lines of both programs
// in one file never interleave. False when it could not be written.
bool AppendLineWithRetry(const std::string& path, std::string_view line, uint32_t limit_ms);

}  // namespace common
