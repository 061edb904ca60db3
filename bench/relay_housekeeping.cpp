// The relay's housekeeping over a store of 20,000 status files spread over
// two days of hour directories, delivered and pending mixed: the wall and
// CPU time of one hourly pass and one per-minute pass, and status files per
// second. A pass runs on main's thread and holds up the restart check and
// the stop, so it must stay far below a minute. Prints figures; asserts
// nothing. Works in a temporary data directory.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "libs/pradlo/pradlo.h"
#include "relay/housekeeping/housekeeping.h"
#include "relay/core/settings.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 20000;

struct Timer {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  std::clock_t cpu = std::clock();
  void Print(const char* what, int files) const {
    double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    double cpu_s = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    std::printf("%-16s wall %7.3f s  cpu %7.3f s  %9.0f status files/s\n", what, wall_s, cpu_s,
                files / wall_s);
  }
};

std::string Day(int offset) {
  std::time_t t = std::time(nullptr) + offset * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &tm);
  return text;
}

}  // namespace

int main() {
  std::string root = (fs::temp_directory_path() /
                      ("relay-housekeeping-bench-" + std::to_string(getpid())))
                         .string() +
                     "/";
  fs::create_directories(root);
  setenv("ZINT_DATA_DIR", root.c_str(), 1);
  pradlo::SMSIniSetFilename(root + "ORVIK.INI");
  pradlo::QuibIniSetFilename(root + "QUIB.INI");
  std::ofstream(root + "QUIB.INI", std::ios::binary)
      << "[QUIB]\r\nDataRetainDays=30\r\nLogRetainDays=90\r\nExpireDynamicLinks=60\r\n"
         "NotifyRetryAttempts=3\r\n";
  relay::SetRelaySettings(relay::RelaySettings{});

  // Pending messages were retried a moment ago (walked and read, not queued
  // again); delivered ones are young (walked and read, not expired).
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char last_retry[32];
  std::strftime(last_retry, sizeof last_retry, "%Y%m%d%H%M%S", &tm);
  for (int i = 0; i < kFiles; ++i) {
    int hour = i % 48;
    std::string dir = root + "QUIBDATA/" + Day(hour < 24 ? -1 : 0) + "/" +
                      (hour % 24 < 10 ? "0" : "") + std::to_string(hour % 24) + "/";
    if (i < 48) fs::create_directories(dir);
    char name[16];
    std::snprintf(name, sizeof name, "%08X", i);
    bool delivered = i % 2 == 0;
    std::ofstream(dir + name + ".INI", std::ios::binary)
        << "[Message]\r\nSender=+4470\r\n[Retry]\r\nLastRetry=" << last_retry
        << "\r\nRetryCount=1\r\n[Recipient Status]\r\n+4477009" << i << "="
        << (delivered ? "Delivered" : "Pending") << "\r\n[NotifyPDU]\r\n+4477009" << i
        << "=0102\r\n[NotifyID]\r\n+4477009" << i << "=7\r\n";
    std::ofstream(dir + name + ".MMS", std::ios::binary) << "m";
  }
  std::printf("store: %d status files in 48 hour directories\n", kFiles);

  {
    Timer t;
    relay::PurgeExpiredDataDirs();
    relay::PurgeOldLogFiles();
    relay::PurgeMmsSmsData();
    relay::RemoveOrphanQueueIni();
    t.Print("hourly pass", kFiles);
  }
  {
    Timer t;
    relay::ExpireDynamicLinks();
    relay::RetryMMSNotifications();
    t.Print("per-minute pass", kFiles);
  }
  {
    Timer t;
    relay::ExpireDynamicLinks();
    t.Print("  expiry alone", kFiles);
  }
  {
    Timer t;
    relay::RetryMMSNotifications();
    t.Print("  retries alone", kFiles);
  }
  fs::remove_all(root);
  return 0;
}
