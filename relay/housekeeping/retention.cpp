// The hourly housekeeping: store days, transaction logs, link-view data and
// orphaned queue status files.
#include <cctype>
#include <set>
#include <vector>

#include "common/files/directory_tree.h"
#include "common/queue/queue_file_claim.h"
#include "common/runtime/log_retention.h"
#include "common/runtime/process_state.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/housekeeping/housekeeping.h"

namespace relay {
namespace {

constexpr uint32_t kDefaultDataRetainDays = 30;
constexpr uint32_t kDefaultLogRetainDays = 90;
// PurgeMmsSmsData reads the same DataRetainDays key but falls back to 15 days instead of 30.
constexpr uint32_t kDefaultMmsSmsRetainDays = 15;

// A [QUIB] number as a 16-bit value (the field's width); 0 or empty gives
// fallback.
uint32_t Days(const char* key, uint32_t fallback) {
  // The value is cut to 16 bits, so 65536 becomes 0 and falls back, while 70000 becomes 4464.
  uint32_t value = static_cast<uint16_t>(
      common::DecimalValue(pradlo::QuibIniGetProfileString("QUIB", key)));
  return value == 0 ? fallback : value;
}

bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  // An empty name is not all digits.
  return !text.empty();
}

// No checks here: callers pass only fixed-width slices of names that AllDigits accepted.
int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// A stop requested either in this process or through the shared stop byte ends the scan loops
// between entries.
bool Stopping() {
  return common::StopRequested() || common::SharedByte(common::kShMemStopRequest) != 0;
}

}  // namespace

// Deletes each eight-digit day directory under root that is more than days old on the given date,
// and returns how many were deleted.
uint32_t PurgeStoreDays(const std::string& root, uint32_t days, int year, int month, int day) {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(root, "*", entries);
  uint32_t deleted = 0;
  for (const plat::DirEntry& e : entries) {
    if (Stopping()) break;
    // Symlinks, plain files and names other than eight digits are never touched.
    if (!e.is_dir || e.is_symlink || e.name.size() != 8 || !AllDigits(e.name)) continue;
    std::string_view name = e.name;
    // Each directory is aged on its own by its date; a month above 12 has
    // no age and stays.
    int64_t age = common::LogFileAgeDays(Number(name.substr(0, 4)), Number(name.substr(4, 2)),
                                         Number(name.substr(6, 2)), year, month, day);
    // With 30 days, a directory 30 days old stays and one 31 days old goes.
    if (age <= static_cast<int64_t>(days)) continue;
    // The tree is deleted as published files, so the journal records the removal; only a full
    // deletion is logged and counted.
    if (common::DeleteDirectoryTree(root + e.name, common::TreeFiles::kPublished)) {
      DebugLogF("PurgeExpiredDataDirs", "Deleted %s%s", root.c_str(), e.name.c_str());
      ++deleted;
    }
  }
  return deleted;
}

void PurgeExpiredDataDirs() {
  plat::LocalTime now = plat::GetLocalTime();
  PurgeStoreDays(GetQuibDataDirectory(), Days("DataRetainDays", kDefaultDataRetainDays),
                 now.year, now.month, now.day);
}

void PurgeOldLogFiles() {
  common::DeleteOldLogFiles(pradlo::GetQuibLogDirectory(),
                            Days("LogRetainDays", kDefaultLogRetainDays), "QUIB-*.LOG",
                            {"QUIB-"});
}

void PurgeMmsSmsData() {
  uint32_t days = Days("DataRetainDays", kDefaultMmsSmsRetainDays);
  // 1440 * 60 is one day in seconds, so 15 days puts the cutoff 1,296,000 seconds before now.
  int64_t cutoff = plat::NowEpochSeconds() - static_cast<int64_t>(days) * 1440 * 60;
  std::string root = GetMmsSmsDataDirectory();
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(root, "*", entries);
  for (const plat::DirEntry& e : entries) {
    if (Stopping()) break;
    // Only subdirectories without a dot in their name are aged.
    if (!e.is_dir || e.is_symlink || e.name.find('.') != std::string::npos) continue;
    // Files are aged by creation time, so a later rewrite does not extend their life.
    common::DeleteFilesOlderThan(root + e.name, "*", cutoff, common::FileAge::kCreated);
  }
}

void RemoveOrphanQueueIni() {
  std::string dir = VaspQueueDirectory();
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "*", entries);
  // One listing: the message names in upper case, then each .ini looked up.
  std::set<std::string> messages;
  for (const plat::DirEntry& e : entries) {
    std::string upper = e.name;
    for (char& c : upper) c = common::ToUpperChar(c);
    // size > 4 stops a bare ".MMS" name from adding an empty stem.
    if (upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".MMS") == 0) {
      messages.insert(upper.substr(0, upper.size() - 4));
    }
  }
  for (const plat::DirEntry& e : entries) {
    if (e.is_dir || !plat::GlobMatchNoCase("*.INI", e.name)) continue;
    // Every name matching *.INI contains a dot, so rfind finds one here.
    std::string stem = e.name.substr(0, e.name.rfind('.'));
    for (char& c : stem) c = common::ToUpperChar(c);
    if (messages.count(stem) != 0) continue;
    // The sidecar is removed through the journal, and the deletion is logged only on success.
    if (common::RemovePublishedFile(dir + e.name)) {
      DebugLogF("RemoveOrphanQueueIni", "Deleted %s%s", dir.c_str(), e.name.c_str());
    }
  }
}

// Adds four hourly jobs and three per-minute jobs, in the listed order, after any already there.
void AddHousekeepingWork(SupervisorWork& work) {
  work.hourly.insert(work.hourly.end(),
                     {PurgeExpiredDataDirs, PurgeOldLogFiles, PurgeMmsSmsData,
                      RemoveOrphanQueueIni});
  work.per_minute.insert(work.per_minute.end(), {ExpireDynamicLinks, RetryMMSNotifications,
                                                      ConvertUndeliveredMessagesToSMS});
}

}  // namespace relay
