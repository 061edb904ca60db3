// The ageing of daily log files both programs write ("<prefix>yyyymmdd.LOG":
// the gateway's SMS-, SMSIN-, SMSOUT- and SMSWEB- logs, the relay's QUIB-
// transaction log), by the date in their names and the counter files'
// calendar. A file is removed only while nobody holds it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace common {

// The age in days of a log file dated year-month-day on the day
// today_year-today_month-today_day, by the counter files' calendar; -1 when
// the date is not valid.
int64_t LogFileAgeDays(int year, int month, int day, int today_year, int today_month,
                       int today_day);

// Deletes the files of directory that match scan_pattern (any case), start
// with one of prefixes (any case; given in upper case) followed by a date
// yyyymmdd, and are more than days old by that date. Other names, links and
// directories are left alone. Returns the number deleted.
uint32_t DeleteOldLogFiles(const std::string& directory, uint32_t days,
                           std::string_view scan_pattern,
                           std::initializer_list<std::string_view> prefixes);

// Which time of a file DeleteFilesOlderThan ages it by.
enum class FileAge {
  kModified,
  kCreated,  // the birth time where the file system keeps one, else kModified
};

// Recurses into every subdirectory (never through a link), then deletes each
// file matching pattern (any case; "*" when empty) whose time is before
// limit (seconds since the epoch), taking its lock first so a file someone
// holds stays; each deletion is logged under "DeleteFilesOlderThan" and
// appends a done record to the journal (a queue file aged out is not brought
// back by recovery after a power cut). With
// the pattern empty, "*" or "*.*" the emptied directory itself is removed
// too. Returns the number of files deleted.
uint32_t DeleteFilesOlderThan(const std::string& directory, std::string_view pattern,
                              int64_t limit, FileAge age);

}  // namespace common
