// The counting engines both programs run over day counter files
// (common/queue/day_counter.h), with names and directories given by the program:
// - KindCounters: a fixed set of traffic kinds, each <dir><NAME>-<year>.CTR,
//   and optionally gauges <dir><NAME>.CTR that use slot 0 only; one lock a
//   kind, and a year switch that closes each kind's file under that kind's
//   lock (a closed descriptor number is reused at once, so no write may
//   race the close);
// - LinkCounterCache: per-connection or per-route files by path, kept open
//   while used and closed after 300 s idle; counts made while a file could
//   not be opened are added to it when it opens.
// Counts go into pages in memory; Flush writes changed pages (the programs'
// supervisor loops call it every second), so counting costs no file I/O.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/queue/day_counter.h"

namespace common {

class KindCounters {
 public:
  // names: the file name stems by kind; kinds from first_gauge on are
  // gauges. directory() gives the directory (ending with '/', created when
  // missing) at each open. Failures are logged under tag.
  KindCounters(std::vector<std::string> names, size_t first_gauge,
               std::function<std::string()> directory, const char* tag);

  size_t size() const { return kinds_.size(); }
  std::string Path(size_t kind, int year) const;

  // Adds value to today's slot of kind (slot 0 for a gauge); unknown kinds
  // are ignored.
  void Add(size_t kind, uint32_t value);
  void Subtract(size_t kind, uint32_t value);  // stops at 0
  uint32_t Get(size_t kind);                   // 0 while the file is closed
  void Flush();
  // Flush, then close every file.
  void Close();
  // Closes and forgets every kind's file (gauges are deleted); start-up.
  void Reset();

 private:
  struct Kind {
    std::mutex mutex;
    DayCounterFile file;
  };
  void SwitchYear(int year);
  template <typename Update>
  void UpdateKind(size_t kind, Update update);

  std::vector<std::string> names_;
  size_t first_gauge_;
  std::function<std::string()> directory_;
  const char* tag_;
  std::vector<std::unique_ptr<Kind>> kinds_;
  std::mutex year_mutex_;
  int year_ = 0;  // guarded by year_mutex_; read relaxed for the fast path
};

class LinkCounterCache {
 public:
  explicit LinkCounterCache(const char* tag) : tag_(tag) {}

  // Adds value to slot of the file at path, opening it when closed.
  void Add(const std::string& path, int slot, uint32_t value);
  // Writes changed pages outside the lock, then closes files idle longer
  // than idle_ms (TickCount) whose page is written.
  void Flush(uint32_t idle_ms = 300 * 1000);
  void Close();
  // Tests: whether path is open now.
  bool IsOpen(const std::string& path);

 private:
  struct Entry {
    DayCounterFile file;
    DayCounterPage pending{};  // counts made while the file could not be opened
    bool has_pending = false;
    uint32_t last_release = 0;
  };
  const char* tag_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Entry>> entries_;  // never freed while running
};

}  // namespace common
