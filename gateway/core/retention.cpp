// Log and data retention: the hourly purge of old logs and data files.
#include "gateway/core/retention.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "common/runtime/log_retention.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/services_config.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/lock_file.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr uint32_t kDefaultLogRetainDays = 90;
constexpr long kDefaultSmppDataRetainDays = 15;
constexpr long kDefaultErrorQRetainDays = 3;
// 1440 minutes times 60 gives 86400 seconds.
constexpr int64_t kSecondsPerDay = 1440 * 60;

// Reads key from the ORVIK section of the profile.
std::string Orvik(const char* key) { return pradlo::SMSIniGetProfileString("ORVIK", key); }

// A number setting: the value, or fallback when the text holds no number or
// a negative one.
long DaysSetting(const char* key, long fallback, bool zero_is_fallback) {
  // The first character that is not a space or tab must be a digit. Empty text, "-5" and "abc" all
  // give fallback.
  std::string text = Orvik(key);
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[start]))) {
    return fallback;
  }
  long value = ServicesNumber(text);
  // The zero_is_fallback flag decides what 0 means: SMPPDataRetainDays of 0 becomes 15, while
  // ErrorQRetainDays of 0 stays 0 and sets the limit to now.
  return value == 0 && zero_is_fallback ? fallback : value;
}

// Temporaries of interrupted queue-file writes in directory and below.
void RemoveStaleTemporariesBelow(const std::string& directory, int64_t limit) {
  std::string dir = WithTrailingSlash(directory);
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "*", entries);
  for (const plat::DirEntry& e : entries) {
    // Subdirectories are handled before this directory, and symbolic links are never followed, so
    // the walk stays inside the tree.
    if (e.is_dir && !e.is_symlink) RemoveStaleTemporariesBelow(dir + e.name, limit);
  }
  // Logs only when at least one temporary was removed.
  if (uint32_t removed = plat::RemoveStaleTemporaries(dir, limit)) {
    DebugLogF("DeleteFilesOlderThan", "%u unfinished temporary files removed from %s", removed,
              dir.c_str());
  }
}


}  // namespace

uint32_t DeleteOldLogFiles(const std::string& directory, uint32_t days) {
  return common::DeleteOldLogFiles(directory, days, "SMS*.LOG",
                                   {"SMS-", "SMSIN-", "SMSOUT-", "SMSWEB-"});
}

void PurgeLogFiles() {
  // The value is narrowed to 16 bits before the zero test, and a 0 result takes the 90-day
  // default.
  uint32_t days = static_cast<uint16_t>(ServicesNumber(Orvik("LogRetainDays")));
  if (days == 0) days = kDefaultLogRetainDays;
  DeleteOldLogFiles(pradlo::GetLogDirectory(), days);
  std::string users = GetUsersDirectory();
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(users, "*", entries);
  // One level only: each account directory under USERS, with symbolic links skipped.
  for (const plat::DirEntry& e : entries) {
    if (e.is_dir && !e.is_symlink) DeleteOldLogFiles(users + e.name + "/", days);
  }
}

uint32_t DeleteFilesOlderThan(const std::string& directory, std::string_view pattern,
                              int64_t limit) {
  return common::DeleteFilesOlderThan(directory, pattern, limit, common::FileAge::kModified);
}

void PurgeDataFiles() {
  // Read once, so every limit in this pass is measured from the same moment.
  int64_t now = plat::NowEpochSeconds();
  long smpp_days = DaysSetting("SMPPDataRetainDays", kDefaultSmppDataRetainDays, true);
  int64_t smpp_limit = now - smpp_days * kSecondsPerDay;
  std::string private_dir = pradlo::GetPrivateDataDirectory();

  // The limit is now, so any session flag written before this pass is a candidate. A flag whose
  // session still holds its lock stays.
  DeleteFilesOlderThan(private_dir + "SMPPData/ActiveUsers/", "*.FLG", now);
  DeleteFilesOlderThan(pradlo::GetProgramDataDirectory() + "SMPPData/", "*", smpp_limit);
  std::string tracking = Orvik("MessageIDTrackingDir");
  // Trailing slashes and backslashes are stripped. A setting that is empty, or only separators,
  // skips this pass.
  while (!tracking.empty() && (tracking.back() == '/' || tracking.back() == '\\')) {
    tracking.pop_back();
  }
  if (!tracking.empty()) DeleteFilesOlderThan(tracking, "*", smpp_limit);
  DeleteFilesOlderThan(private_dir + "MMSINQ/", "*.D2?", smpp_limit);

  long error_days = DaysSetting("ErrorQRetainDays", kDefaultErrorQRetainDays, false);
  std::string queue_root = GetQueueRootDirectory();
  // With ErrorQRetainDays of 3, *.ERR files modified more than 259200 seconds ago go.
  DeleteFilesOlderThan(queue_root, "*.ERR", now - error_days * kSecondsPerDay);
  // Lock files use a fixed one-day limit that no setting changes.
  DeleteFilesOlderThan(queue_root, "*.LCK", now - kSecondsPerDay);
  // A writer stopped between writing a queue file and publishing it leaves
  // its temporary behind; nothing else ever removes one.
  for (const std::string& tree : {queue_root, GetSmsInDirectory(), GetBulkQueueDirectory(),
                                  GetUserQueueDirectory({})}) {
    // Empty tree paths are skipped. Temporaries younger than a day stay, since their write may
    // still be in progress.
    if (!tree.empty()) RemoveStaleTemporariesBelow(tree, now - kSecondsPerDay);
  }
}

}  // namespace gw
