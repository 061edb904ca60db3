// The counting engines over day counter files. See the header.
#include "common/files/counter_files.h"

#include <utility>

#include "common/strings/log.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace common {

// Each kind gets its own heap-allocated Kind because a std::mutex cannot move; kinds_ never
// changes size after this, so kind indexes and Kind references stay valid.
KindCounters::KindCounters(std::vector<std::string> names, size_t first_gauge,
                           std::function<std::string()> directory, const char* tag)
    : names_(std::move(names)),
      first_gauge_(first_gauge),
      directory_(std::move(directory)),
      tag_(tag) {
  for (size_t i = 0; i < names_.size(); ++i) kinds_.push_back(std::make_unique<Kind>());
}

// A gauge has one file with no year, so Reset can pass year 0 for it; a day kind's name comes from
// DayCounterFileName with the year.
std::string KindCounters::Path(size_t kind, int year) const {
  if (kind >= first_gauge_) return directory_() + names_[kind] + ".CTR";
  return directory_() + DayCounterFileName(names_[kind], year);
}

// year_ is checked again under the lock, so when two threads see a new year only the first closes
// the files; each close runs under that kind's lock, so no write can use a closed descriptor.
void KindCounters::SwitchYear(int year) {
  std::lock_guard<std::mutex> year_lock(year_mutex_);
  if (year == year_) return;
  for (auto& k : kinds_) {
    std::lock_guard<std::mutex> lock(k->mutex);
    if (!k->file.IsOpen()) continue;
    k->file.FlushIfChanged();
    k->file.Close();
  }
  year_ = year;
}

template <typename Update>
void KindCounters::UpdateKind(size_t kind, Update update) {
  if (kind >= kinds_.size()) return;
  plat::LocalTime now = plat::GetLocalTime();
  int year;
  {
    std::lock_guard<std::mutex> year_lock(year_mutex_);
    year = year_;
  }
  // On a year change every open file is closed, so the open below picks up the new year's file.
  if (now.year != year) SwitchYear(now.year);
  // A day kind counts into today's slot from CounterSlot; a gauge always uses slot 0.
  int slot = kind >= first_gauge_ ? 0 : CounterSlot(now.year, now.month, now.day);
  Kind& k = *kinds_[kind];
  std::lock_guard<std::mutex> lock(k.mutex);
  if (!k.file.IsOpen()) {
    std::string path = Path(kind, now.year);
    plat::CreateDirectoryPath(path);
    // If the file cannot be opened, this update is logged and dropped; the next update tries the
    // open again.
    if (!k.file.Open(path, DayCounterFile::ShortFile::Reset)) {
      LogF(tag_, "Error opening %s", path.c_str());
      return;
    }
  }
  update(k.file, slot);
}

void KindCounters::Add(size_t kind, uint32_t value) {
  UpdateKind(kind, [value](DayCounterFile& f, int slot) { f.Add(slot, value); });
}

void KindCounters::Subtract(size_t kind, uint32_t value) {
  UpdateKind(kind, [value](DayCounterFile& f, int slot) { f.Subtract(slot, value); });
}

uint32_t KindCounters::Get(size_t kind) {
  if (kind >= kinds_.size()) return 0;
  plat::LocalTime now = plat::GetLocalTime();
  int slot = kind >= first_gauge_ ? 0 : CounterSlot(now.year, now.month, now.day);
  Kind& k = *kinds_[kind];
  std::lock_guard<std::mutex> lock(k.mutex);
  // Get never opens a file, so a kind that has not been updated since start or since a year change
  // reads 0.
  return k.file.IsOpen() ? k.file.Get(slot) : 0;
}

void KindCounters::Flush() {
  for (auto& k : kinds_) {
    std::lock_guard<std::mutex> lock(k->mutex);
    // Only changed pages are written; a failed write is logged and the file is left open.
    if (k->file.IsOpen() && !k->file.FlushIfChanged()) {
      LogF(tag_, "Error writing %s", k->file.path().c_str());
    }
  }
}

void KindCounters::Close() {
  Flush();
  for (auto& k : kinds_) {
    std::lock_guard<std::mutex> lock(k->mutex);
    k->file.Close();
  }
}

void KindCounters::Reset() {
  for (size_t kind = 0; kind < kinds_.size(); ++kind) {
    Kind& k = *kinds_[kind];
    std::lock_guard<std::mutex> lock(k.mutex);
    k.file.Close();
    k.file = DayCounterFile();
    // Gauge files are deleted so that counting starts from zero; day files stay on disk and are
    // reopened by the next update.
    if (kind >= first_gauge_) plat::RemoveFile(Path(kind, 0));
  }
}

void LinkCounterCache::Add(const std::string& path, int slot, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates the slot for a new path; entries are never erased, so the Entry pointers
  // that Flush collects stay valid.
  std::unique_ptr<Entry>& entry = entries_[path];
  if (!entry) entry = std::make_unique<Entry>();
  if (!entry->file.IsOpen()) {
    if (entry->file.Open(path, DayCounterFile::ShortFile::Keep)) {
      // What was counted while the file could not be opened goes on top of
      // what the file holds.
      if (entry->has_pending) {
        for (size_t i = 0; i < kDayCounterSlots; ++i) {
          if (entry->pending[i] != 0) entry->file.Add(static_cast<int>(i), entry->pending[i]);
        }
        entry->pending.fill(0);
        entry->has_pending = false;
      }
    } else {
      LogF(tag_, "Error opening %s", path.c_str());
    }
  }
  if (entry->file.IsOpen()) {
    entry->file.Add(slot, value);
  } else if (slot >= 0 && static_cast<size_t>(slot) < kDayCounterSlots) {
    entry->pending[slot] += value;
    entry->has_pending = true;
  }
  // Flush compares this time of last use against idle_ms.
  entry->last_release = plat::TickCount();
}

void LinkCounterCache::Flush(uint32_t idle_ms) {
  // Pages are copied under the lock and written outside it, so counting
  // never waits for the disk.
  std::vector<std::pair<Entry*, DayCounterPage>> writes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [path, entry] : entries_) {
      DayCounterPage copy;
      if (entry->file.TakeChangedPage(copy)) writes.emplace_back(entry.get(), copy);
    }
  }
  for (auto& [entry, page] : writes) {
    // A failed write is marked changed again under the lock, so a later TakeChangedPage hands it
    // out once more.
    if (entry->file.WritePage(page)) continue;
    LogF(tag_, "Error writing %s", entry->file.path().c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    entry->file.MarkChanged();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t now = plat::TickCount();
  for (auto& [path, entry] : entries_) {
    // Unsigned subtraction keeps the idle time right across a TickCount wrap, and a file with an
    // unwritten page is never closed; for example, with idle_ms 300000, a written file last used
    // 301 s ago is closed.
    if (entry->file.IsOpen() && !entry->file.changed() && now - entry->last_release > idle_ms) {
      entry->file.Close();
    }
  }
}

void LinkCounterCache::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [path, entry] : entries_) {
    entry->file.FlushIfChanged();
    entry->file.Close();
  }
}

bool LinkCounterCache::IsOpen(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(path);
  return it != entries_.end() && it->second->file.IsOpen();
}

}  // namespace common
