// The delay queue: release of delayed messages into the live queue.
#include "gateway/batch/delay_queue.h"

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/queue/journal.h"
#include "common/queue/queue_file_claim.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/process_state.h"
#include "gateway/core/statistics.h"
#include "gateway/core/thread_registry.h"
#include "platform/file.h"

namespace gw {
namespace {

constexpr const char* kTag = "ThreadProcessDelayQ";
constexpr uint32_t kScanIntervalMs = 1000;
// Levels below a minute directory: a sub-queue and its batch directories.
constexpr int kMaxDepth = 2;
constexpr size_t kMaxRemembered = 1000;

std::mutex g_reported_mutex;
std::set<std::string> g_reported;  // files already logged as held back

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A date directory is named by exactly eight digits, a minute directory
// begins with four; other names are never touched.
bool IsDateDirectory(const plat::DirEntry& e) {
  return e.is_dir && !e.is_symlink && e.name.size() == 8 && AllDigits(e.name);
}
bool IsMinuteDirectory(const plat::DirEntry& e) {
  return e.is_dir && !e.is_symlink && e.name.size() >= 4 && AllDigits(std::string_view(e.name).substr(0, 4));
}

int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Logs a file that cannot be moved because its name is taken in the live
// queue, once per file.
void ReportHeldBack(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(g_reported_mutex);
  if (g_reported.size() >= kMaxRemembered) g_reported.clear();
  if (!g_reported.insert(from).second) return;
  DebugLogF(kTag, "%s is already in the queue; %s stays in the delay queue", to.c_str(),
            from.c_str());
}

// Moves one delayed file while holding its claim. True when it was moved.
bool MoveQueueFile(const std::string& from, const std::string& to) {
  plat::File claim;
  if (common::ClaimQueueFile(from, claim) != common::ClaimResult::Claimed) return false;
  plat::FileError result = plat::RenameNoReplace(from, to);
  if (result == plat::FileError::NotFound && plat::CreateDirectoryPath(to)) {
    result = plat::RenameNoReplace(from, to);
  }
  claim.Close();
  if (result == plat::FileError::Ok) {
    common::JournalFileMoved(from, to);
    AddStatistic(kStatSmsQSize, 1);
    return true;
  }
  if (result == plat::FileError::Exists) {
    ReportHeldBack(from, to);
  } else {
    DebugLogF(kTag, "Error moving %s to %s", from.c_str(), to.c_str());
  }
  return false;
}

// Moves the files of from (ending with '/') to to, and those of its
// subdirectories to the same names below to, depth levels deep; removes
// each subdirectory once emptied.
size_t ReleaseDirectory(const std::string& from, const std::string& to, int depth) {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(from, "*", entries);
  size_t moved = 0;
  for (const plat::DirEntry& e : entries) {
    if (e.is_symlink) continue;
    if (!e.is_dir) {
      if (MoveQueueFile(from + e.name, to + e.name)) ++moved;
    } else if (depth < kMaxDepth) {
      std::string sub_from = from + e.name + "/";
      std::string sub_to = to + e.name + "/";
      plat::CreateDirectoryPath(sub_to);
      moved += ReleaseDirectory(sub_from, sub_to, depth + 1);
      plat::RemoveDirectory(sub_from);
    }
  }
  return moved;
}

// The files of dir (ending with '/') and of its subdirectories, depth
// levels deep, as ReleaseDirectory would move them.
size_t CountDirectory(const std::string& dir, int depth) {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "*", entries);
  size_t count = 0;
  for (const plat::DirEntry& e : entries) {
    if (e.is_symlink) continue;
    if (!e.is_dir) {
      ++count;
    } else if (depth < kMaxDepth) {
      count += CountDirectory(dir + e.name + "/", depth + 1);
    }
  }
  return count;
}

}  // namespace

void ThreadProcessDelayQ() {
  ThreadFrame frame(kTag);
  while (!StopRequested()) {
    ReleaseDelayQueue(plat::GetLocalTime());
    SleepUnlessStopping(kScanIntervalMs);
  }
}

size_t ReleaseDelayQueue(const plat::LocalTime& now) {
  std::string root = GetQueueRootDirectory();
  std::string delay = root + "DELAYQ/";
  int today = now.year * 10000 + now.month * 100 + now.day;
  int minute_now = now.hour * 100 + now.minute;

  std::vector<plat::DirEntry> dates;
  plat::ScanDirectory(delay, "*", dates);
  size_t moved = 0;
  for (const plat::DirEntry& date : dates) {
    if (StopRequested()) break;
    if (!IsDateDirectory(date)) continue;
    int day = Number(date.name);
    if (day > today) continue;

    std::string date_dir = delay + date.name + "/";
    std::vector<plat::DirEntry> minutes;
    plat::ScanDirectory(date_dir, "*", minutes);
    for (const plat::DirEntry& minute : minutes) {
      if (!IsMinuteDirectory(minute)) continue;
      if (day == today && Number(std::string_view(minute.name).substr(0, 4)) > minute_now) {
        continue;
      }
      std::string minute_dir = date_dir + minute.name + "/";
      moved += ReleaseDirectory(minute_dir, root, 0);
      plat::RemoveDirectory(minute_dir);
    }
    plat::RemoveDirectory(date_dir);
  }
  return moved;
}

size_t CountDelayedMessages() {
  const std::string delay = GetQueueRootDirectory() + "DELAYQ/";
  std::vector<plat::DirEntry> dates;
  plat::ScanDirectory(delay, "*", dates);
  size_t count = 0;
  for (const plat::DirEntry& date : dates) {
    if (!IsDateDirectory(date)) continue;
    std::vector<plat::DirEntry> minutes;
    plat::ScanDirectory(delay + date.name + "/", "*", minutes);
    for (const plat::DirEntry& minute : minutes) {
      if (!IsMinuteDirectory(minute)) continue;
      count += CountDirectory(delay + date.name + "/" + minute.name + "/", 0);
    }
  }
  return count;
}

}  // namespace gw
