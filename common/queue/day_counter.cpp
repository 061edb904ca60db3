// Day counter files: the 1,464-byte format and the open file with its page.
#include "common/queue/day_counter.h"

#include <cstdio>

namespace common {
namespace {

// Days before each month in a 365-day year, indexed by month - 1; March gives 31 + 28 = 59.
constexpr int kDaysBeforeMonth[12] = {0,   31,  59,  90,  120, 151,
                                      181, 212, 243, 273, 304, 334};

}  // namespace

int CounterDayOfYear(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  int result = kDaysBeforeMonth[month - 1] + day;
  // Leap days are added only after February of a year divisible by 4. So 2024-03-01 gives 59 + 1 +
  // 1 = 61 and 2023-03-01 gives 60.
  if (year % 4 == 0 && month > 2) ++result;
  return result;
}

int CounterSlot(int year, int month, int day) {
  int day_of_year = CounterDayOfYear(year, month, day);
  // An invalid date makes CounterDayOfYear return 0, which fails the lower bound and gives -1.
  // 2024-12-31 gives 334 + 31 + 1 = 366, the last slot, 365.
  if (day_of_year < 1 || day_of_year > static_cast<int>(kDayCounterSlots)) return -1;
  return day_of_year - 1;
}

int CounterDaysInYear(int year) { return year % 4 == 0 ? 366 : 365; }

std::array<uint8_t, kDayCounterFileSize> EncodeDayCounterPage(const DayCounterPage& page) {
  std::array<uint8_t, kDayCounterFileSize> out{};
  for (size_t i = 0; i < kDayCounterSlots; ++i) {
    uint32_t v = page[i];
    // Little-endian, low byte first: 0x01020304 is stored as 04 03 02 01 at byte 4i.
    out[i * 4] = static_cast<uint8_t>(v);
    out[i * 4 + 1] = static_cast<uint8_t>(v >> 8);
    out[i * 4 + 2] = static_cast<uint8_t>(v >> 16);
    out[i * 4 + 3] = static_cast<uint8_t>(v >> 24);
  }
  return out;
}

bool DecodeDayCounterPage(const uint8_t* data, size_t size, DayCounterPage& page) {
  page.fill(0);
  // Only whole 4-byte counters of a short image are read. A 6-byte image gives one counter and
  // drops the other two bytes. Bytes past a full page are ignored.
  size_t whole = size < kDayCounterFileSize ? size / 4 : kDayCounterSlots;
  for (size_t i = 0; i < whole; ++i) {
    const uint8_t* p = data + i * 4;
    page[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  return size >= kDayCounterFileSize;
}

std::string DayCounterFileName(std::string_view name, int year) {
  char tail[32];
  std::snprintf(tail, sizeof tail, "-%u.CTR", static_cast<unsigned>(year));
  std::string out(name);
  out += tail;
  return out;
}

std::string CounterNameForFile(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    // NUL bytes are skipped and separators become dashes, so a name stays a single component of a
    // path.
    if (c == '\0') continue;
    out += (c == ':' || c == '/' || c == '\\') ? '-' : c;
  }
  return out;
}

bool DayCounterFile::Open(const std::string& path, ShortFile short_file) {
  plat::File file;
  if (plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareAll,
                     plat::Disposition::OpenAlways, file) != plat::FileError::Ok) {
    return false;
  }
  std::array<uint8_t, kDayCounterFileSize> image{};
  size_t got = 0;
  // Reads until the page is full or Read returns 0 or an error. A newly created or short file
  // stops with got below 1,464.
  while (got < image.size()) {
    long n = file.Read(image.data() + got, image.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bool whole = DecodeDayCounterPage(image.data(), got, page_);
  file_ = std::move(file);
  changed_ = false;
  // Open returns true even if the reset write fails; the page in memory is zero either way.
  if (!whole && short_file == ShortFile::Reset) {
    page_.fill(0);
    if (WritePage(page_)) file_.Sync();
  }
  return true;
}

uint32_t DayCounterFile::Get(int slot) const {
  // An out-of-range slot reads as 0. Add and Subtract ignore such a slot and leave changed_ as it
  // was.
  if (slot < 0 || slot >= static_cast<int>(kDayCounterSlots)) return 0;
  return page_[slot];
}

void DayCounterFile::Add(int slot, uint32_t value) {
  if (slot < 0 || slot >= static_cast<int>(kDayCounterSlots)) return;
  // uint32_t addition wraps modulo 2^32.
  page_[slot] += value;
  changed_ = true;
}

void DayCounterFile::Subtract(int slot, uint32_t value) {
  if (slot < 0 || slot >= static_cast<int>(kDayCounterSlots)) return;
  // Clamps at zero: 3 minus 5 leaves 0.
  page_[slot] = page_[slot] < value ? 0 : page_[slot] - value;
  changed_ = true;
}

bool DayCounterFile::FlushIfChanged() {
  DayCounterPage copy;
  // TakeChangedPage has already cleared changed_, so a failed write sets it again and the next
  // flush retries. Nothing is synced here.
  if (!TakeChangedPage(copy)) return true;
  if (WritePage(copy)) return true;
  changed_ = true;
  return false;
}

bool DayCounterFile::TakeChangedPage(DayCounterPage& copy) {
  if (!changed_ || !file_.IsOpen()) return false;
  copy = page_;
  changed_ = false;
  return true;
}

bool DayCounterFile::WritePage(const DayCounterPage& page) {
  if (!file_.IsOpen()) return false;
  auto image = EncodeDayCounterPage(page);
  // The file is never truncated, so bytes past 1,464 in a longer file stay as they are.
  return file_.Seek(0) && file_.Write(image.data(), image.size());
}

}  // namespace common
