// The relay's housekeeping, run by the supervisor loop on main's thread:
// each hour the retention of store days, transaction logs and link-view
// data and the removal of orphaned queue status files; each minute the
// expiry of the views of delivered messages and the retries of MMS
// notifications. Each routine reads its settings from [QUIB] of QUIB.INI at
// every run and stops walking as soon as the stop flag is set.
//
// The message store: <DataDir>/yyyymmdd/hh/<8 hex>.MMS with its status file
// <8 hex>.INI (read and written only through pradlo), its views .wml/.htm,
// its header file .hdr and its part directory <8 hex>/. Names are matched
// without regard to case: the store writes .MMS/.INI, other writers
// lower-case names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <vector>

#include "platform/file.h"
#include "relay/core/work_lists.h"

namespace relay {

// Hourly.
void PurgeExpiredDataDirs();  // store days older than DataRetainDays (0: 30)
void PurgeOldLogFiles();      // QUIB-yyyymmdd.LOG older than LogRetainDays (0: 90)
void PurgeMmsSmsData();       // MMSSMS files older than DataRetainDays (0: 15)
void RemoveOrphanQueueIni();  // VASP queue .ini files without their .mms
// Each minute.
void ExpireDynamicLinks();
void RetryMMSNotifications();
// Messages still undelivered after [QUIB] UndeliverableRouteToSMSTimeout
// minutes (0: 120) go to their recipients as SMS text through the route
// [QUIB] UndeliverableRouteToSMS, whose VASP.INI must say Protocol=SMS.
void ConvertUndeliveredMessagesToSMS();

// Adds the routines above to the supervisor's lists.
void AddHousekeepingWork(SupervisorWork& work);

// ---- Cores with the clock and directories given (tests, benchmark) ---------

// ConvertUndeliveredMessagesToSMS over root with the route, the timeout in
// minutes and now (seconds since the epoch). A message is marked scanned
// only when every undelivered recipient was handed to the engine (a failed
// hand-off is tried again at the next run). Returns the hand-offs made.
uint32_t ConvertUndeliveredIn(const std::string& root, const std::string& route,
                              uint32_t minutes, int64_t now);

// Deletes the day directories of root older than days on the local date
// year-month-day (by the counters' calendar); names that are not dates
// stay. Returns the number deleted.
uint32_t PurgeStoreDays(const std::string& root, uint32_t days, int year, int month, int day);

// Calls status_file for each status file of the store (day directories of 8
// digits, hour directories of 2 digits, *.INI in any case) with the hour
// directory's listing (with sizes and times), after_hour(hour_dir,
// day_name) after the files of each hour directory and after_day(day_dir)
// after each day directory. One listing a directory. Stops at the stop flag.
struct StoreFile {
  const std::string& hour_dir;  // ends with '/'
  const std::string& day_name;  // yyyymmdd
  const plat::DirEntry& entry;  // the status file
  const std::vector<plat::DirEntry>& hour_entries;
};
struct StoreVisitor {
  std::function<void(const StoreFile& file)> status_file;
  std::function<void(const std::string& hour_dir, const std::string& day_name)> after_hour;
  std::function<void(const std::string& day_dir)> after_day;
};
void WalkStore(const std::string& root, const StoreVisitor& visitor);
// The time a message was stored: the birth time of its .MMS file, which is
// written once (the status file is replaced on every write), else of the
// status file.
int64_t StoredTime(const StoreFile& f);

// ExpireDynamicLinks over root with expiry minutes and now (seconds since
// the epoch); today is "yyyymmdd" of the local date. Returns the number of
// messages expired.
uint32_t ExpireDynamicLinksIn(const std::string& root, uint32_t minutes, int64_t now,
                              const std::string& today);

// The settings of one notification retry run.
struct RetryPolicy {
  uint32_t attempts = 0;    // NotifyRetryAttempts; 0: no retries
  uint32_t delay = 15;      // NotifyRetryDelay minutes
  uint32_t multiplier = 1;  // NotifyRetryDelayMultiplier
  uint32_t max_delay = 0;   // NotifyRetryDelayMax minutes; 0: none
};
// RetryMMSNotifications over root at now (seconds since the epoch). Returns
// the number of request files queued.
uint32_t RetryMMSNotificationsIn(const std::string& root, const RetryPolicy& policy,
                                 int64_t now);

}  // namespace relay
