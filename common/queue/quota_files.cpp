// Message quota and credit files: formats and the locked read-modify-write.
#include "common/queue/quota_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include "common/queue/commit_group.h"
#include "common/queue/day_counter.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace common {
namespace {

constexpr int64_t kMaxWholeUnits = 1000000000000000LL;  // 10^15

// Opens path as plat::OpenFileWaiting does, up to wait_ms while another
// holder has it (woken as a holder of this process lets go). A missing
// directory is created once when the disposition may create the file.
plat::FileError OpenWaiting(const std::string& path, plat::Access access, plat::Share share,
                            plat::Disposition disposition, plat::File& out, uint32_t wait_ms) {
  plat::FileError result = plat::OpenFileWaiting(path, access, share, disposition, out, wait_ms);
  if (result == plat::FileError::NotFound &&
      disposition != plat::Disposition::OpenExisting &&
      disposition != plat::Disposition::TruncateExisting && plat::CreateDirectoryPath(path)) {
    result = plat::OpenFileWaiting(path, access, share, disposition, out, wait_ms);
  }
  return result;
}

// Counter files written by charges flush in groups: the charges of one
// account that arrive while a flush runs share the next one.
CommitGroup& ChargeCommitGroup() {
  static CommitGroup group(
      CommitGroup::ItemFlushStep([](const std::vector<std::string>&,
                                    const std::vector<void*>& items) {
        std::vector<std::string> paths;
        for (void* item : items) {
          const std::string& path = *static_cast<const std::string*>(item);
          if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
        }
        bool ok = true;
        for (const std::string& path : paths) ok = plat::SyncFileData(path) && ok;
        return ok;
      }),
      kQueueCommitOverlap);
  return group;
}

thread_local ChargeFlushes* t_charges = nullptr;

}  // namespace

// Remembers a charge in the thread's scope, so that Undo can take it back.
void NoteCharge(const std::string& path, int slot, int64_t delta, int format) {
  if (t_charges != nullptr && delta != 0) t_charges->charges_.push_back({path, slot, delta, format});
}

// The count a day slot of path held after this thread's scope counted in
// it (the highest, when it counted more than once).
void NoteFloor(const std::string& path, int slot, uint32_t count) {
  if (t_charges == nullptr) return;
  for (CounterFloor& floor : t_charges->floors_) {
    if (floor.path == path && floor.slot == slot) {
      floor.count = std::max(floor.count, count);
      return;
    }
  }
  t_charges->floors_.push_back({path, slot, count});
}

// A counter whose count was taken back is flushed, not recorded.
void DropFloors(const std::string& path) {
  if (t_charges == nullptr) return;
  std::erase_if(t_charges->floors_, [&](const CounterFloor& floor) { return floor.path == path; });
}

// See FlushCharge.
void DeferOrFlushCharge(const std::string& path) {
  if (t_charges != nullptr) {
    std::vector<std::string>& paths = t_charges->paths_;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    return;
  }
  std::string item = path;
  ChargeCommitGroup().Commit(std::string(), &item);
}

namespace {

// A count or charge is part of a request that is answered right after: it
// must survive a power cut as the message's queue file does. The counter
// file is flushed itself (a data flush of one page; nothing on a file
// system held in memory), after its lock is released so that the next
// charge of the account does not wait for this flush; within a
// ChargeFlushes scope, in the group flush of the request's queue files, or
// at the scope's end. See docs/platform.md.
void FlushCharge(plat::File& file) {
  std::string path = file.path();
  if (plat::OnMemoryFileSystem(path)) return;
  file.Close();
  DeferOrFlushCharge(path);
}

// Opens a counter file for a check (reading, beside any other holder) or for
// an update (reading and writing; others may only read meanwhile).
plat::FileError OpenCounter(const std::string& path, bool check_only,
                            plat::Disposition disposition, plat::File& out, uint32_t wait_ms) {
  return check_only ? OpenWaiting(path, plat::Access::Read, plat::Share::ShareAll, disposition,
                                  out, wait_ms)
                    : OpenWaiting(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                                  disposition, out, wait_ms);
}

// Reads up to size bytes from the start; -1 on a read error.
long ReadFromStart(plat::File& file, uint8_t* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    long n = file.ReadAt(data + got, size - got, static_cast<int64_t>(got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

int64_t SaturatingSubtract(int64_t a, int64_t b) {
  int64_t result;
  if (__builtin_sub_overflow(a, b, &result)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return result;
}

bool SameDay(const plat::LocalTime& t, const QuotaDate& d) {
  return t.year == d.year && t.month == d.month && t.day == d.day;
}

// Writes a credit into a counter opened for an update, from the start:
// 8 bytes (SMS.CTR, the file ended there; 0 for a negative value) or 4
// (MMS.CTR, held between 0 and the 32-bit limit). The value kept; written
// tells whether the write succeeded.
int64_t WriteCredit(plat::File& file, int64_t value, CreditFormat format, bool& written) {
  if (format == CreditFormat::kWholeMessages) {
    int64_t kept = std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max());
    uint32_t raw = static_cast<uint32_t>(kept);
    uint8_t out[kVaspCreditCounterSize] = {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8),
                                           static_cast<uint8_t>(raw >> 16),
                                           static_cast<uint8_t>(raw >> 24)};
    written = file.WriteAt(out, sizeof out, 0);
    return kept;
  }
  const int64_t kept = value < 0 ? 0 : value;
  auto out = EncodeCreditCounter(kept);
  written = file.WriteAt(out.data(), out.size(), 0);
  // Ending the file after the 8 bytes keeps a longer file from reading as 0
  // again after the write.
  if (written && file.Size() != static_cast<int64_t>(kCreditCounterSize)) {
    file.Truncate(static_cast<int64_t>(kCreditCounterSize));
  }
  return kept;
}

// Reads the credit of a counter opened for an update; false on a read error.
bool ReadCredit(plat::File& file, CreditFormat format, int64_t& credit) {
  // One byte more than the format, so a longer file is told from an 8-byte one.
  uint8_t image[kCreditCounterSize + 1] = {};
  long got = ReadFromStart(file, image, sizeof image);
  if (got < 0) return false;
  credit = format == CreditFormat::kWholeMessages
               ? DecodeVaspCreditCounter(image, static_cast<size_t>(got))
               : DecodeCreditCounter(image, static_cast<size_t>(got));
  return true;
}

// The reverse of a count of delta in a quota slot (not below 0).
void UndoCount(const std::string& path, int slot, int64_t delta) {
  plat::File file;
  if (OpenCounter(path, false, plat::Disposition::OpenExisting, file, kQuotaOpenWaitMs) !=
      plat::FileError::Ok) {
    return;
  }
  std::array<uint8_t, kDayCounterFileSize> image{};
  long got = ReadFromStart(file, image.data(), image.size());
  if (got < 0) return;
  DayCounterPage page;
  DecodeDayCounterPage(image.data(), static_cast<size_t>(got), page);
  const uint64_t held = page[slot];
  page[slot] = static_cast<uint32_t>(held > static_cast<uint64_t>(delta) ? held - delta : 0);
  image = EncodeDayCounterPage(page);
  DropFloors(path);
  if (file.WriteAt(image.data(), image.size(), 0)) FlushCharge(file);
}

// The reverse of a credit change of delta (a debit is negative).
void UndoCredit(const std::string& path, int64_t delta, CreditFormat format) {
  plat::File file;
  if (OpenCounter(path, false, plat::Disposition::OpenExisting, file, kCreditOpenWaitMs) !=
      plat::FileError::Ok) {
    return;
  }
  int64_t credit = 0;
  if (!ReadCredit(file, format, credit)) return;
  bool written = false;
  WriteCredit(file, SaturatingSubtract(credit, delta), format, written);
  FlushCharge(file);
}

}  // namespace

ChargeFlushes::ChargeFlushes() {
  if (t_charges == nullptr) {
    t_charges = this;
    outermost_ = true;
  }
}

ChargeFlushes::~ChargeFlushes() {
  Flush();
  if (outermost_) t_charges = nullptr;
}

ChargeFlushes* ChargeFlushes::Current() { return t_charges; }

void ChargeFlushes::Covered(size_t count) {
  paths_.erase(paths_.begin(), paths_.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(count, paths_.size())));
  std::erase_if(floors_, [&](const CounterFloor& floor) {
    return std::find(paths_.begin(), paths_.end(), floor.path) == paths_.end();
  });
}

void ChargeFlushes::Undo(size_t kept) {
  if (!outermost_ || kept >= charges_.size()) return;
  std::vector<Charge> charges(charges_.begin() + static_cast<std::ptrdiff_t>(kept),
                              charges_.end());
  charges_.resize(kept);
  for (auto it = charges.rbegin(); it != charges.rend(); ++it) {
    if (it->slot >= 0) {
      UndoCount(it->path, it->slot, it->delta);
    } else {
      UndoCredit(it->path, it->delta, static_cast<CreditFormat>(it->format));
    }
  }
}

bool ChargeFlushes::Flush() {
  if (!outermost_ || paths_.empty()) return true;
  std::vector<void*> items;
  for (std::string& path : paths_) items.push_back(&path);
  bool ok = ChargeCommitGroup().CommitItems(items);
  int error = errno;
  paths_.clear();
  floors_.clear();
  errno = error;
  return ok;
}

std::string QuotaFileName(int year) {
  char name[32];
  std::snprintf(name, sizeof name, "%d.QTA", year);
  return name;
}

bool QuotaMonthSlots(int year, int month, int& first, int& count) {
  if (month < 1 || month > 12) return false;
  first = CounterSlot(year, month, 1);
  int next = month == 12 ? CounterDaysInYear(year) : CounterSlot(year, month + 1, 1);
  count = next - first;
  return true;
}

QuotaResult CheckQuotaFile(const std::string& path, const QuotaDate& date, uint32_t day_limit,
                           uint32_t month_limit, uint32_t count, bool check_only,
                           uint32_t wait_ms, uint32_t* today_count, uint32_t* month_count) {
  int slot = CounterSlot(date.year, date.month, date.day);
  int first = 0, days = 0;
  if (slot < 0 || !QuotaMonthSlots(date.year, date.month, first, days)) {
    return QuotaResult::NotOpened;
  }

  plat::File file;
  plat::FileError opened =
      OpenCounter(path, check_only, plat::Disposition::OpenAlways, file, wait_ms);
  if (opened != plat::FileError::Ok) return QuotaResult::NotOpened;

  std::array<uint8_t, kDayCounterFileSize> image{};
  long got = ReadFromStart(file, image.data(), image.size());
  if (got < 0) return QuotaResult::NotOpened;
  DayCounterPage page;
  DecodeDayCounterPage(image.data(), static_cast<size_t>(got), page);

  uint64_t today = page[slot];
  uint64_t month = 0;
  for (int i = first; i < first + days; ++i) month += page[i];
  if (today_count != nullptr) *today_count = static_cast<uint32_t>(today);
  if (month_count != nullptr) {
    *month_count = month > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(month);
  }

  // No limit never refuses, also where the counts passed 32 bits (a month
  // of slots can sum to more).
  if (day_limit != kNoQuotaLimit && uint64_t{day_limit} < uint64_t{count} + today) {
    return QuotaResult::DayExceeded;
  }
  if (month_limit != kNoQuotaLimit && uint64_t{month_limit} < uint64_t{count} + month) {
    return QuotaResult::MonthExceeded;
  }

  if (!check_only) {
    page[slot] += count;  // wraps at 2^32 as the counters always did
    image = EncodeDayCounterPage(page);
    if (file.WriteAt(image.data(), image.size(), 0)) {
      NoteFloor(path, slot, page[slot]);
      FlushCharge(file);
      NoteCharge(path, slot, count, 0);
    }
  }
  return QuotaResult::Allowed;
}

bool RaiseDayCounters(const std::string& path,
                      const std::vector<std::pair<int, uint32_t>>& floors) {
  plat::File file;
  plat::FileError opened =
      OpenCounter(path, false, plat::Disposition::OpenAlways, file, kQuotaOpenWaitMs);
  if (opened == plat::FileError::NotFound &&
      plat::CreateDirectoryPath(path.substr(0, path.rfind('/') + 1))) {
    opened = OpenCounter(path, false, plat::Disposition::OpenAlways, file, kQuotaOpenWaitMs);
  }
  if (opened != plat::FileError::Ok) return false;
  std::array<uint8_t, kDayCounterFileSize> image{};
  long got = ReadFromStart(file, image.data(), image.size());
  if (got < 0) return false;
  DayCounterPage page;
  DecodeDayCounterPage(image.data(), static_cast<size_t>(got), page);
  bool raised = false;
  for (const auto& [slot, count] : floors) {
    if (slot < 0 || static_cast<size_t>(slot) >= page.size() || page[slot] >= count) continue;
    page[slot] = count;
    raised = true;
  }
  if (!raised) return true;
  image = EncodeDayCounterPage(page);
  return file.WriteAt(image.data(), image.size(), 0);
}

bool CarryDayCounters(const std::string& from, const std::string& to) {
  plat::File file;
  const plat::FileError opened =
      OpenCounter(from, true, plat::Disposition::OpenExisting, file, kQuotaOpenWaitMs);
  if (opened == plat::FileError::NotFound) return true;
  if (opened != plat::FileError::Ok) return false;
  std::array<uint8_t, kDayCounterFileSize> image{};
  const long got = ReadFromStart(file, image.data(), image.size());
  file.Close();
  if (got < 0) return false;
  DayCounterPage page;
  DecodeDayCounterPage(image.data(), static_cast<size_t>(got), page);
  std::vector<std::pair<int, uint32_t>> counts;
  for (size_t slot = 0; slot < page.size(); ++slot) {
    if (page[slot] != 0) counts.emplace_back(static_cast<int>(slot), page[slot]);
  }
  return counts.empty() || RaiseDayCounters(to, counts);
}

int64_t DecodeCreditCounter(const uint8_t* data, size_t size) {
  int64_t value = 0;
  if (size == kCreditCounterSize) {
    uint64_t raw = 0;
    for (size_t i = 0; i < kCreditCounterSize; ++i) raw |= uint64_t{data[i]} << (8 * i);
    value = static_cast<int64_t>(raw);
  } else if (size == kOldCreditCounterSize) {
    uint32_t raw = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                   uint32_t{data[3]} << 24;
    value = int64_t{static_cast<int32_t>(raw)} * kCreditScale;
  }
  return value < 0 ? 0 : value;
}

int64_t DecodeVaspCreditCounter(const uint8_t* data, size_t size) {
  if (size < kVaspCreditCounterSize) return 0;
  uint32_t raw = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                 uint32_t{data[3]} << 24;
  int32_t value = static_cast<int32_t>(raw);
  return value < 0 ? 0 : value;
}

std::array<uint8_t, kCreditCounterSize> EncodeCreditCounter(int64_t thousandths) {
  std::array<uint8_t, kCreditCounterSize> out{};
  uint64_t raw = static_cast<uint64_t>(thousandths);
  for (size_t i = 0; i < kCreditCounterSize; ++i) out[i] = static_cast<uint8_t>(raw >> (8 * i));
  return out;
}

CreditResult AdjustCreditFile(const std::string& path, int64_t amount, bool check_only,
                              uint32_t wait_ms, int64_t& remaining, CreditFormat format) {
  remaining = 0;
  plat::File file;
  plat::FileError opened =
      OpenCounter(path, check_only, plat::Disposition::OpenExisting, file, wait_ms);
  if (opened == plat::FileError::NotFound) return CreditResult::NoCounter;
  if (opened != plat::FileError::Ok) return CreditResult::NotOpened;

  int64_t credit = 0;
  if (!ReadCredit(file, format, credit)) return CreditResult::NotOpened;
  remaining = SaturatingSubtract(credit, amount);

  if (!check_only) {
    bool written = false;
    const int64_t kept = WriteCredit(file, remaining, format, written);
    FlushCharge(file);
    if (written) NoteCharge(path, -1, kept - credit, static_cast<int>(format));
  }
  return CreditResult::Adjusted;
}

bool CreateCreditCounterFile(const std::string& path, uint32_t wait_ms) {
  if (plat::FileExists(path)) return true;
  plat::File file;
  plat::FileError opened = OpenWaiting(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                                       plat::Disposition::OpenAlways, file, wait_ms);
  return opened == plat::FileError::Ok;
}

bool DeleteCreditCounterFile(const std::string& path, uint32_t wait_ms) {
  plat::File file;
  plat::FileError opened = OpenWaiting(path, plat::Access::ReadWrite, plat::Share::ShareNone,
                                       plat::Disposition::OpenExisting, file, wait_ms);
  if (opened == plat::FileError::NotFound) return true;
  if (opened != plat::FileError::Ok) return false;
  bool removed = plat::RemoveFile(path);
  file.Close();
  return removed;
}

bool TakeDailyQuotaMarker(const std::string& path, const QuotaDate& today) {
  int64_t mtime = plat::FileMTime(path);
  if (mtime >= 0 && !SameDay(plat::ToLocalTime(mtime), today)) plat::RemoveFile(path);

  plat::File file;
  plat::FileError made = plat::OpenFile(path, plat::Access::Write, plat::Share::ShareAll,
                                        plat::Disposition::CreateNew, file);
  if (made == plat::FileError::NotFound && plat::CreateDirectoryPath(path)) {
    made = plat::OpenFile(path, plat::Access::Write, plat::Share::ShareAll,
                          plat::Disposition::CreateNew, file);
  }
  return made == plat::FileError::Ok;
}

std::string FormatCreditValue(int64_t thousandths) {
  bool negative = thousandths < 0;
  // Work on the magnitude as unsigned so the lowest value has one too.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(thousandths)
                                : static_cast<uint64_t>(thousandths);
  uint64_t whole = magnitude / kCreditScale;
  unsigned fraction = static_cast<unsigned>(magnitude % kCreditScale);

  char text[48];
  int n = std::snprintf(text, sizeof text, "%s%llu", negative ? "-" : "",
                        static_cast<unsigned long long>(whole));
  if (fraction != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03u", fraction);
    int len = 3;
    while (len > 0 && digits[len - 1] == '0') --len;
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%.*s", len, digits);
  }
  return text;
}

int64_t ParseCreditValue(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos == text.size()) return kCreditScale;
  bool negative = false;
  if (text[pos] == '-') {
    negative = true;
    ++pos;
  }
  int64_t whole = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    whole = whole * 10 + (text[pos] - '0');
    if (whole > kMaxWholeUnits) whole = kMaxWholeUnits;
    ++pos;
  }
  int64_t value = whole * kCreditScale;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int64_t weight = 100;
    while (weight > 0 && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value += (text[pos] - '0') * weight;
      weight /= 10;
      ++pos;
    }
  }
  return negative ? -value : value;
}

}  // namespace common
