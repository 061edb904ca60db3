// Event log, alert mail files for QUIBOUT, once-a-day markers and the
// queue-size alert thread.
#include "gateway/core/alerts.h"

#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/alerts.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/process_state.h"
#include "gateway/core/services_config.h"
#include "gateway/core/thread_registry.h"
#include "gateway/core/unique_id.h"
#include "libs/pradlo/alert_settings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/event_log.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr const char* kScanTag = "ThreadScanAlerts";
// An active queue-size alert is sent again only when more than this many seconds have passed since
// the last one: at exactly 3600 the check returns 0, and at 3601 it sends.
constexpr int64_t kAlertRepeatSeconds = 3600;
constexpr uint32_t kScanIntervalSteps = 30;  // 30 steps of 2 s: one minute
constexpr uint32_t kScanStepMs = 2000;

// Serializes the check, remove and create sequence of the once-a-day markers among this process's
// threads.
std::mutex g_marker_mutex;
std::mutex g_queue_alert_mutex;
// Holds the seconds of the last alert sent and is guarded by g_queue_alert_mutex. Nonzero means an
// alert is active, so the next count at or below the threshold sends one resolved notice.
int64_t g_queue_alert_time = 0;  // 0 when no queue-size alert is active

std::string Orvik(const char* key, const char* def = "") {
  return pradlo::SMSIniGetProfileString("ORVIK", key, def);
}

// Refuses an empty name, any name holding a slash, backslash or NUL, and names made only of dots
// such as "." or "..". This keeps the marker inside the private data directory; "../SOCKET.ERR"
// fails on its slash.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return false;
  }
  return name.find_first_not_of('.') != std::string_view::npos;
}

// Counts only non-directory entries matching *.REQ directly in dir, without descending, so a
// directory named dir.REQ is not counted.
uint32_t CountRequests(const std::string& dir) {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir, "*.REQ", entries);
  uint32_t count = 0;
  for (const plat::DirEntry& e : entries) {
    if (!e.is_dir) ++count;
  }
  return count;
}

// The gateway's alert files take their names from the unique-id counter.
bool PublishAlertFile(const std::string& dir, std::string_view text, std::string& path) {
  return PublishUniqueFile(dir, "RFC", text, true, path);
}

}  // namespace

// Alert settings are read at each call rather than held here.
bool SendAlertEMail(int kind, std::string_view text) {
  return common::SendAlertEMail(pradlo::ReadAlertSettings(), kind, text, PublishAlertFile);
}

void LogEventAndAlert(int kind, std::string_view text) {
  common::LogEventAndAlert(pradlo::ReadAlertSettings(), kind, text, PublishAlertFile);
}

bool LogEventOncePerDay(std::string_view marker, int kind, std::string_view text) {
  if (!IsPlainFileName(marker)) {
    DebugLogF("LogEventOncePerDay", "Refused marker name \"%.*s\"",
              static_cast<int>(marker.size()), marker.data());
    return false;
  }
  // The directory and the marker name are joined with no separator added.
  std::string path = pradlo::GetPrivateDataDirectory() + std::string(marker);
  {
    std::lock_guard<std::mutex> lock(g_marker_mutex);
    // A negative mtime means there is no marker to age out. Staleness compares calendar dates in
    // local time, not 24 hours, so a marker made at 23:59 is stale at 00:00.
    int64_t mtime = plat::FileMTime(path);
    if (mtime >= 0) {
      plat::LocalTime then = plat::ToLocalTime(mtime);
      plat::LocalTime now = plat::GetLocalTime();
      if (then.year != now.year || then.month != now.month || then.day != now.day) {
        plat::RemoveFile(path);
      }
    }
    plat::File file;
    plat::FileError result = plat::OpenFile(path, plat::Access::Write, plat::Share::ShareAll,
                                            plat::Disposition::CreateNew, file);
    // NotFound means a directory on the path is missing; it is created and the open retried once.
    if (result == plat::FileError::NotFound && plat::CreateDirectoryPath(path)) {
      result = plat::OpenFile(path, plat::Access::Write, plat::Share::ShareAll,
                              plat::Disposition::CreateNew, file);
    }
    // Exists means another thread, or an earlier call today, created the marker, and only that
    // creator reports.
    if (result == plat::FileError::Exists) return false;  // reported today already
    // Other create failures are logged, and the event is still reported.
    if (result != plat::FileError::Ok) {
      DebugLogF("LogEventOncePerDay", "Error creating %s", path.c_str());
    }
  }
  // Reporting happens outside the lock, so mail and log work does not hold up other markers.
  LogEventAndAlert(kind, text);
  return true;
}

// Counts the root's own requests plus those of each direct subdirectory that is not a symlink.
// Deeper levels are not counted.
uint32_t CountOutboundQueue() {
  std::string root = GetQueueRootDirectory();
  uint32_t count = CountRequests(root);
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(root, "*", entries);
  for (const plat::DirEntry& e : entries) {
    if (StopRequested()) break;
    if (e.is_dir && !e.is_symlink) count += CountRequests(root + e.name + "/");
  }
  return count;
}

// With threshold 10: 11 at t sends and records t; 11 at t+3600 returns 0; 12 at t+3601 sends
// again; 10 at t+3700 is not above the threshold, so it sends the resolved notice and clears the
// time; 3 afterwards returns 0.
int CheckQueueSizeAlert(uint32_t count, uint32_t threshold, int64_t now_seconds) {
  std::lock_guard<std::mutex> lock(g_queue_alert_mutex);
  // A threshold of 0 disables the alert, and a count equal to the threshold does not exceed it.
  if (threshold != 0 && threshold < count) {
    if (now_seconds - g_queue_alert_time <= kAlertRepeatSeconds) return 0;
    g_queue_alert_time = now_seconds;
    std::string text = "Message Queue Size Alert:  " + std::to_string(count) +
                       " messages are in the outbound SMS queue";
    DebugLog(kScanTag, text.c_str());
    SendAlertEMail(common::kAlertWarning, text);
    return 1;
  }
  // A threshold of 0 also lands here, so an active alert is resolved once if the threshold is
  // turned off.
  if (g_queue_alert_time == 0) return 0;
  g_queue_alert_time = 0;
  std::string text =
      "Resolved:  Message Queue Size no longer exceeds threshold (" + std::to_string(count) +
      " messages in outbound SMS queue)";
  DebugLog(kScanTag, text.c_str());
  SendAlertEMail(common::kAlertInformation, text);
  return -1;
}

void ThreadScanAlerts() {
  ThreadFrame frame(kScanTag);
  while (!StopRequested()) {
    // The IPNotify flag is only ever set here, never cleared.
    if (!pradlo::IniGetSection(pradlo::QuibIniFilename(), "IPNotify").empty()) {
      SetIpNotifyPresent(true);
    }
    uint32_t count = CountOutboundQueue();
    // Values not above 0 are passed on as 0, which disables the alert.
    long threshold = ServicesNumber(Orvik("AlertEMailQueueSize"));
    // No alert goes out from a count that a stop may have cut short.
    if (!StopRequested()) {
      CheckQueueSizeAlert(count, threshold > 0 ? static_cast<uint32_t>(threshold) : 0,
                          plat::NowEpochSeconds());
    }
    // 30 steps of 2000 ms gives 60000 ms, one minute between scans.
    SleepUnlessStopping(kScanIntervalSteps * kScanStepMs);
    if (!StopRequested()) SaveUniqueId();
  }
}

}  // namespace gw
