// Statistics day counters: per-kind pages with their own locks, the year
// switch, and the cache of per-connection counters.
#include "gateway/core/statistics.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/day_counter.h"
#include "gateway/core/debug_log.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr const char* kKindNames[kStatKindCount] = {
    "SMSSUBMIT", "SMSSENT",  "SMSRECEIVED", "SMSFAILED",   "SMSRETRY",
    "MMSIN-MODEM", "SMSQSIZE", "SMSINQSIZE", "SMSRCPTQSIZE"};

// Connection counter files idle this long are closed (their page stays).
constexpr uint32_t kLinkIdleCloseMs = 300 * 1000;

bool IsGauge(int kind) { return kind >= kStatSmsQSize; }

struct KindCounter {
  std::mutex mutex;
  common::DayCounterFile file;
};

KindCounter g_kinds[kStatKindCount];
std::mutex g_year_mutex;
std::atomic<int> g_year{0};

struct LinkCounter {
  common::DayCounterFile file;
  uint32_t last_release = 0;  // TickCount of the last use
};

std::mutex g_link_mutex;
// Keyed by path (case-sensitive); records are never freed while running.
std::map<std::string, std::unique_ptr<LinkCounter>> g_links;

std::string StatsDirectory() { return pradlo::GetPrivateDataDirectory() + "STATS/"; }

std::string KindPath(int kind, int year) {
  if (IsGauge(kind)) return StatsDirectory() + kKindNames[kind] + ".CTR";
  return StatsDirectory() + common::DayCounterFileName(kKindNames[kind], year);
}

// At a new year every open kind file is written back and closed, so the next
// update opens the new year's file.
void SwitchYear() {
  std::lock_guard<std::mutex> year_lock(g_year_mutex);
  int year = plat::GetLocalTime().year;
  if (year == g_year.load()) return;
  for (KindCounter& k : g_kinds) {
    std::lock_guard<std::mutex> lock(k.mutex);
    if (!k.file.IsOpen()) continue;
    k.file.FlushIfChanged();
    k.file.Close();
  }
  g_year.store(year);
}

// Runs update on kind's open file and today's slot, opening it when closed.
template <typename Update>
void UpdateKind(int kind, Update update) {
  if (kind < 0 || kind >= kStatKindCount) return;
  plat::LocalTime now = plat::GetLocalTime();
  if (now.year != g_year.load(std::memory_order_relaxed)) SwitchYear();
  int slot = IsGauge(kind) ? 0 : common::CounterSlot(now.year, now.month, now.day);
  KindCounter& k = g_kinds[kind];
  std::lock_guard<std::mutex> lock(k.mutex);
  if (!k.file.IsOpen()) {
    std::string path = KindPath(kind, now.year);
    plat::CreateDirectoryPath(path);
    if (!k.file.Open(path, common::DayCounterFile::ShortFile::Reset)) {
      DebugLogF("AddStatistic", "Error opening %s", path.c_str());
      return;
    }
  }
  update(k.file, slot);
}

}  // namespace

void InitStatistics(void (*count_queue_files)()) {
  for (int kind = 0; kind < kStatKindCount; ++kind) {
    KindCounter& k = g_kinds[kind];
    std::lock_guard<std::mutex> lock(k.mutex);
    k.file.Close();
    k.file = common::DayCounterFile();
    if (IsGauge(kind)) plat::RemoveFile(KindPath(kind, 0));
  }
  for (int kind = kStatSmsQSize; kind < kStatKindCount; ++kind) AddStatistic(kind, 0);
  if (count_queue_files != nullptr) count_queue_files();
}

void AddStatistic(int kind, uint32_t value) {
  UpdateKind(kind, [value](common::DayCounterFile& f, int slot) { f.Add(slot, value); });
}

void SubtractStatistic(int kind, uint32_t value) {
  UpdateKind(kind, [value](common::DayCounterFile& f, int slot) { f.Subtract(slot, value); });
}

uint32_t GetStatistic(int kind) {
  if (kind < 0 || kind >= kStatKindCount) return 0;
  plat::LocalTime now = plat::GetLocalTime();
  int slot = IsGauge(kind) ? 0 : common::CounterSlot(now.year, now.month, now.day);
  KindCounter& k = g_kinds[kind];
  std::lock_guard<std::mutex> lock(k.mutex);
  return k.file.IsOpen() ? k.file.Get(slot) : 0;
}

void FlushStatistics() {
  for (KindCounter& k : g_kinds) {
    std::lock_guard<std::mutex> lock(k.mutex);
    if (k.file.IsOpen() && !k.file.FlushIfChanged()) {
      DebugLogF("FlushStatistics", "Error writing %s", k.file.path().c_str());
    }
  }
  FlushLinkCounters();
}

void CloseStatistics() {
  FlushStatistics();
  for (KindCounter& k : g_kinds) {
    std::lock_guard<std::mutex> lock(k.mutex);
    k.file.Close();
  }
  CloseLinkCounters();
}

std::string GetLinkCounterFileName(std::string_view connection) {
  return pradlo::GetPrivateDataDirectory() +
         common::DayCounterFileName(common::CounterNameForFile(connection),
                                    plat::GetLocalTime().year);
}

void AddLinkStatistic(std::string_view connection, uint32_t value) {
  std::string path = GetLinkCounterFileName(connection);
  plat::LocalTime now = plat::GetLocalTime();
  int slot = common::CounterSlot(now.year, now.month, now.day);
  std::lock_guard<std::mutex> lock(g_link_mutex);
  std::unique_ptr<LinkCounter>& record = g_links[path];
  if (!record) record = std::make_unique<LinkCounter>();
  if (!record->file.IsOpen() &&
      !record->file.Open(path, common::DayCounterFile::ShortFile::Keep)) {
    DebugLogF("AddLinkStatistic", "Error opening %s", path.c_str());
  }
  record->file.Add(slot, value);
  record->last_release = plat::TickCount();
}

void FlushLinkCounters() {
  // Pages are copied under the lock and written outside it, so counting
  // never waits for the disk.
  std::vector<std::pair<LinkCounter*, common::DayCounterPage>> writes;
  {
    std::lock_guard<std::mutex> lock(g_link_mutex);
    for (auto& [path, record] : g_links) {
      common::DayCounterPage copy;
      if (record->file.TakeChangedPage(copy)) writes.emplace_back(record.get(), copy);
    }
  }
  for (auto& [record, page] : writes) {
    if (record->file.WritePage(page)) continue;
    DebugLogF("FlushLinkCounters", "Error writing %s", record->file.path().c_str());
    std::lock_guard<std::mutex> lock(g_link_mutex);
    record->file.MarkChanged();
  }
  std::lock_guard<std::mutex> lock(g_link_mutex);
  uint32_t now = plat::TickCount();
  for (auto& [path, record] : g_links) {
    if (record->file.IsOpen() && !record->file.changed() &&
        now - record->last_release > kLinkIdleCloseMs) {
      record->file.Close();
    }
  }
}

void CloseLinkCounters() {
  std::lock_guard<std::mutex> lock(g_link_mutex);
  for (auto& [path, record] : g_links) {
    record->file.FlushIfChanged();
    record->file.Close();
  }
}

}  // namespace gw
