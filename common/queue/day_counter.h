// Day counter files: a year of message counts, one 32-bit counter per day.
//
// Both programs keep their statistics in files of exactly 1,464 bytes: 366
// unsigned 32-bit little-endian counters, slot k holding day-of-year k + 1 of
// the file's year. The gateway writes STATS/<kind>-<year>.CTR and
// <connection>-<year>.CTR; the relay its own kinds and routes; the
// administration pages of both read them. DayCounterFile is the open file
// with its page in memory; locking is the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace common {

constexpr size_t kDayCounterSlots = 366;
constexpr size_t kDayCounterFileSize = kDayCounterSlots * 4;  // 1,464 bytes

using DayCounterPage = std::array<uint32_t, kDayCounterSlots>;

// Day of the year (1-based) as the counter files count it: days of the months
// before, plus the day, plus one after February of a year divisible by 4 (no
// century rule, so every file agrees with those already written). month is
// 1..12 and day 1..31; out-of-range values give 0.
int CounterDayOfYear(int year, int month, int day);
// The slot of a date: CounterDayOfYear - 1, or -1 for an invalid date.
int CounterSlot(int year, int month, int day);
// Days in a year by the same rule (366 when divisible by 4).
int CounterDaysInYear(int year);

// The 1,464-byte little-endian image of a page.
std::array<uint8_t, kDayCounterFileSize> EncodeDayCounterPage(const DayCounterPage& page);
// Decodes size bytes of a file. Counters beyond the bytes present are zero.
// True when a whole page (at least 1,464 bytes) was there.
bool DecodeDayCounterPage(const uint8_t* data, size_t size, DayCounterPage& page);

// "<name>-<year>.CTR".
std::string DayCounterFileName(std::string_view name, int year);
// A connection or route name as part of a file name: ":", "/" and "\" become
// "-". NUL bytes are dropped.
std::string CounterNameForFile(std::string_view name);

// One open counter file and its page. Not thread-safe: the owner locks.
class DayCounterFile {
 public:
  // What to do with an existing file shorter than a page.
  enum class ShortFile {
    Reset,  // zero the page, write it to the file and flush (statistics kinds)
    Keep,   // use the bytes that are there, zeros after them
  };

  // Opens or creates path for reading and writing, shared with every other
  // opener, and reads the page. False when the file cannot be opened.
  bool Open(const std::string& path, ShortFile short_file);
  bool IsOpen() const { return file_.IsOpen(); }
  void Close() { file_.Close(); }

  uint32_t Get(int slot) const;
  // Add wraps at 2^32 as the counters always did; Subtract stops at 0.
  void Add(int slot, uint32_t value);
  void Subtract(int slot, uint32_t value);
  bool changed() const { return changed_; }

  // Writes the whole page at offset 0 when it changed. False on a write
  // error, which leaves the page marked changed for the next flush.
  bool FlushIfChanged();

  // For owners that write outside their lock: under the lock, copy the page
  // and clear the changed flag (false when unchanged); then, outside it,
  // WritePage(copy) and MarkChanged() if that failed. Only one thread may
  // write and close the file.
  bool TakeChangedPage(DayCounterPage& copy);
  bool WritePage(const DayCounterPage& page);
  void MarkChanged() { changed_ = true; }

  const DayCounterPage& page() const { return page_; }
  const std::string& path() const { return file_.path(); }

 private:
  plat::File file_;
  DayCounterPage page_{};
  bool changed_ = false;
};

}  // namespace common
