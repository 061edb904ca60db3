// Queue and data directories.
#include "gateway/core/directories.h"

#include <cstdio>
#include <mutex>

#include "common/files/account_dirs.h"
#include "common/strings/safe_text.h"
#include "gateway/core/services_config.h"
#include "gateway/core/settings.h"
#include "gateway/core/statistics.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace gw {
namespace {

// The counter pair of one kind of batch directory.
struct BatchCounter {
  // started stays false until the first batch name is asked for; files counts the names handed
  // out, and batch is the current batch number.
  bool started = false;
  uint32_t files = 0;
  uint32_t batch = 0;
};

std::mutex g_batch_mutex;  // guards both counter pairs
BatchCounter g_sms_in_batch;
BatchCounter g_user_queue_batch;

std::string Hex(const char* format, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// MaxQDirEntries, never 0 (the settings loader already turns 0 into 1,000,000).
uint32_t MaxEntries(const GlobalSettings& settings) {
  return settings.MaxQDirEntries != 0 ? settings.MaxQDirEntries : 1000000;
}

// The next batch directory name "%08X/" of counter.
std::string NextBatch(BatchCounter& counter, uint32_t max_entries) {
  // The first call starts at the current time in seconds with files at 1. Each later call moves to
  // the next batch when files is a multiple of max_entries. With max_entries 2 and start T, calls
  // 1 to 5 give T, T, T+1, T+1, T+2.
  std::lock_guard<std::mutex> lock(g_batch_mutex);
  if (!counter.started) {
    counter.started = true;
    counter.batch = static_cast<uint32_t>(plat::NowEpochSeconds());
    counter.files = 1;
  } else {
    if (counter.files % max_entries == 0) ++counter.batch;
    ++counter.files;
  }
  return Hex("%08X/", counter.batch);
}

using common::PathLevel;

// True when send lies after now, compared to the minute.
bool IsLater(const SendTime& send, const plat::LocalTime& now) {
  // Fields are compared from year down to minute, and the first one that differs decides. An equal
  // minute counts as not later, so a send time within the current minute goes to the live queue.
  const int a[] = {send.year, send.month, send.day, send.hour, send.minute};
  const int b[] = {now.year, now.month, now.day, now.hour, now.minute};
  for (int i = 0; i < 5; ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return false;
}

// A configured directory, or the default under the program data directory,
// which is created when missing.
std::string DirectoryWithDefault(const std::string& configured, const char* fallback) {
  if (!configured.empty()) return configured;
  std::string path = pradlo::GetProgramDataDirectory() + fallback + "/";
  plat::CreateDirectoryPath(path);
  return path;
}

}  // namespace

std::string GetQueueRootDirectory() {
  const ServicesConfig& config = GetServicesConfig();
  if (!config.q_dir.empty()) return config.q_dir;
  return pradlo::GetProgramDataDirectory() + "Q/";
}

std::string GetQueueDirectory(std::string_view route, std::string_view sub_queue,
                              uint32_t sequence, const SendTime* send_time) {
  const GlobalSettings& settings = Settings();
  std::string path = GetQueueRootDirectory();

  // A year of 0 means no send time. If the delay directory cannot be created, the message stays in
  // the queue root.
  if (send_time != nullptr && send_time->year != 0 &&
      IsLater(*send_time, plat::GetLocalTime())) {
    char delay[64];
    std::snprintf(delay, sizeof delay, "DELAYQ/%04d%02d%02d/%02d%02d/", send_time->year,
                  send_time->month, send_time->day, send_time->hour, send_time->minute);
    if (plat::CreateDirectoryPath(path + delay)) path += delay;
  }

  // With no route, no sub-queue and a sequence within the limit, the root (or the delay directory)
  // is returned unchanged.
  if (sub_queue.empty() && route.empty() && sequence <= MaxEntries(settings)) {
    return path;
  }

  std::string level;
  if (!route.empty() && settings.UseRouteQueues) {
    level += "RT_-_";
    level += route;
    level += "_-_";
  }
  level += sub_queue;
  // PathLevel turns the joined name into a single path level and is only called on non-empty text.
  level = level.empty() ? level : PathLevel(level, true);

  // A batch level needs both a large sequence and a full queue. For example, with MaxQDirEntries
  // 10000, sequence 23456 and a gauge of 10001 give ###0002, since 23456 / 10000 = 2.
  if (sequence >= MaxEntries(settings) &&
      GetStatistic(kStatSmsQSize) > MaxEntries(settings)) {
    if (!level.empty()) level += '/';
    level += Hex("###%04X", sequence / MaxEntries(settings));
  }
  if (!level.empty()) path += level + "/";
  return path;
}

std::string GetMmsInDirectory() {
  return DirectoryWithDefault(GetServicesConfig().mms_dir, "MMS-IN");
}

std::string GetBulkQueueDirectory() {
  return DirectoryWithDefault(GetServicesConfig().bulk_q_dir, "BULKQ");
}

std::string GetQuibDataDirectory() {
  return DirectoryWithDefault(GetServicesConfig().quib_data_dir, "QUIBDATA");
}

std::string GetSmsInDirectory() {
  return common::SmsInDirectory(GetServicesConfig().sms_in_dir, pradlo::GetProgramDataDirectory());
}

std::string GetSmsInBatchDirectory() {
  const ServicesConfig& config = GetServicesConfig();
  const GlobalSettings& settings = Settings();
  std::string path = GetSmsInDirectory();
  // The inbound and receipt gauges are added as 64-bit values, so their sum cannot wrap before the
  // comparison.
  uint64_t waiting = static_cast<uint64_t>(GetStatistic(kStatSmsInQSize)) +
                     GetStatistic(kStatSmsRcptQSize);
  if (waiting > MaxEntries(settings) && config.bulk_sms_in) {
    path += NextBatch(g_sms_in_batch, MaxEntries(settings));
  }
  return path;
}

std::string GetUsersDirectory(std::string_view account) {
  return common::UsersDirectory(GetServicesConfig().users_dir, pradlo::GetProgramDataDirectory(),
                                account);
}

std::string GetUserQueueDirectory(std::string_view account) {
  const ServicesConfig& config = GetServicesConfig();
  return common::UserQueueDirectory(config.users_q_dir, config.users_dir,
                                    pradlo::GetProgramDataDirectory(), account);
}

std::string GetUserQueueBatchDirectory(std::string_view account) {
  std::string path = GetUserQueueDirectory(account);
  // This uses its own counter, so user-queue batches are numbered apart from SMS-IN batches, and
  // no queue gauge is consulted.
  if (GetServicesConfig().bulk_user_queue) {
    path += NextBatch(g_user_queue_batch, MaxEntries(Settings()));
  }
  return path;
}

}  // namespace gw
