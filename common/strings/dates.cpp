// Date formatting for mail, HTTP and web pages.
#include "common/strings/dates.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/thread.h"

namespace common {
namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kFullMonthNames[] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Days since 1970-01-01 of a proleptic Gregorian date (any month number is
// folded into the year first).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // C++ division truncates, so month 0 leaves the year as it is and gives month 0. The next step
  // turns that into December of the year before. Month 14 gives February of the next year.
  year += (month - 1) / 12;
  month = (month - 1) % 12 + 1;
  if (month <= 0) {
    month += 12;
    year -= 1;
  }
  // Counts years from March so that the leap day ends the year. Trace of 1970-01-01: year 1969,
  // era 4, yoe 369, doy 306, doe 135080. 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Rounds toward minus infinity. FloorDiv(-1, 86400) is -1, so one second before the epoch reads
  // as 1969-12-31 23:59:59, not as 1970-01-01.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

CalendarTime FromPlat(const plat::LocalTime& t) {
  CalendarTime out;
  out.year = t.year;
  out.month = t.month;
  out.day = t.day;
  out.day_of_week = t.day_of_week;
  out.hour = t.hour;
  out.minute = t.minute;
  out.second = t.second;
  return out;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return std::string();
  // vsnprintf returns the full length even when it cut the output, so the result is capped at 127
  // characters.
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The next run of digits from `pos` on, as a number that stops growing past
// a bound no field can reach; -1 when no digit is left. `pos` ends after the
// run.
int64_t NextNumber(std::string_view text, size_t& pos) {
  while (pos < text.size() && !IsDigit(text[pos])) ++pos;
  if (pos >= text.size()) return -1;
  int64_t value = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    // Digits past the bound are still consumed but no longer added, so the value stays below
    // 10000000 and cannot overflow.
    if (value < 1000000) value = value * 10 + (text[pos] - '0');
  }
  return value;
}

// The month (1 to 12) of the letter run at `pos`, by its first three
// letters; 0 when it names no month. `pos` ends after the run.
int MonthOfWord(std::string_view text, size_t& pos) {
  const size_t start = pos;
  while (pos < text.size() && IsLetter(text[pos])) ++pos;
  // A run shorter than three letters names no month, and pos still ends after it.
  if (pos - start < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    bool same = true;
    for (size_t i = 0; i < 3; ++i) {
      // OR-ing 0x20 lowercases ASCII letters, so "NOV", "Nov" and "nov" all match.
      same &= (text[start + i] | 0x20) == (kMonthNames[m][i] | 0x20);
    }
    if (same) return m + 1;
  }
  return 0;
}

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

const char* DayName(int day_of_week) {
  return (day_of_week >= 0 && day_of_week <= 6) ? kDayNames[day_of_week] : kDayNames[0];
}

const char* MonthName(int month) {
  return (month >= 1 && month <= 12) ? kMonthNames[month - 1] : kMonthNames[0];
}

CalendarTime UtcFromEpoch(int64_t epoch_seconds) {
  // The seconds part is then always 0 to 86399, even for moments before the epoch.
  const int64_t days = FloorDiv(epoch_seconds, 86400);
  const int64_t seconds = epoch_seconds - days * 86400;
  // Civil date from days since the epoch.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  CalendarTime out;
  out.year = static_cast<int>(year);
  out.month = static_cast<int>(month);
  out.day = static_cast<int>(day);
  // 1970-01-01 was a Thursday (4).
  out.day_of_week = static_cast<int>(days + 4 - FloorDiv(days + 4, 7) * 7);
  out.hour = static_cast<int>(seconds / 3600);
  out.minute = static_cast<int>(seconds / 60 % 60);
  out.second = static_cast<int>(seconds % 60);
  return out;
}

CalendarTime LocalFromEpoch(int64_t epoch_seconds) {
  return FromPlat(plat::ToLocalTime(epoch_seconds));
}

int64_t EpochFromLocal(const CalendarTime& local) {
  // The local fields are first counted as if they were UTC.
  const int64_t as_utc = DaysFromCivil(local.year, local.month, local.day) * 86400 +
                         int64_t{local.hour} * 3600 + int64_t{local.minute} * 60 + local.second;
  // The offset depends on the moment itself: take it at a first guess, then
  // again at the moment that guess gives.
  int64_t guess = as_utc - int64_t{plat::UtcOffsetMinutes(as_utc)} * 60;
  // Example in a zone at +60: local 12:00 counts as 12:00 UTC. The guess is 11:00 UTC, the offset
  // there is +60 again, so the result is 11:00 UTC.
  return as_utc - int64_t{plat::UtcOffsetMinutes(guess)} * 60;
}

std::string FormatRfc822Date(const CalendarTime& local, int utc_offset_minutes) {
  const char sign = utc_offset_minutes >= 0 ? '+' : '-';
  const int offset = std::abs(utc_offset_minutes);
  // The zone is written as hours and minutes. An offset of -330 gives sign '-' and 5 * 100 + 30 =
  // 530, so "-0530".
  return Format("%s, %d %s %02d %02d:%02d:%02d %c%04d", DayName(local.day_of_week), local.day,
                MonthName(local.month), local.year, local.hour, local.minute, local.second, sign,
                offset / 60 * 100 + offset % 60);
}

std::string FormatRfc822Date(int64_t epoch_seconds) {
  return FormatRfc822Date(LocalFromEpoch(epoch_seconds), plat::UtcOffsetMinutes(epoch_seconds));
}

std::string FormatRfc822Date() { return FormatRfc822Date(plat::NowEpochSeconds()); }

std::string FormatHttpDate(const CalendarTime& utc) {
  return Format("%s, %02d %s %d %02d:%02d:%02d GMT", DayName(utc.day_of_week), utc.day,
                MonthName(utc.month), utc.year, utc.hour, utc.minute, utc.second);
}

CalendarTime ParseHttpDate(std::string_view text) {
  // The year the calendar conversions of the original system ended at.
  constexpr int64_t kLastYear = 30827;
  size_t pos = 0;
  int month = 0;
  int64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;

  // asctime puts the month name before the first digit; the other two forms
  // have only a weekday there.
  size_t first_digit = 0;
  while (first_digit < text.size() && !IsDigit(text[first_digit])) ++first_digit;
  // Looks for a month name among the letter runs before the first digit. In RFC 1123 and RFC 850
  // only the weekday stands there, and no weekday's first three letters match a month.
  for (size_t p = 0; p < first_digit && month == 0;) {
    if (IsLetter(text[p])) {
      month = MonthOfWord(text, p);
    } else {
      ++p;
    }
  }
  if (month != 0) {
    // asctime order. NextNumber skips the letters and colons between the numbers, and the year
    // comes last.
    day = NextNumber(text, pos);
    hour = NextNumber(text, pos);
    minute = NextNumber(text, pos);
    second = NextNumber(text, pos);
    year = NextNumber(text, pos);
  } else {
    // RFC 1123 and RFC 850 order: the day, the month name after it, then the year and the time.
    day = NextNumber(text, pos);
    while (pos < text.size() && !IsLetter(text[pos])) ++pos;
    month = MonthOfWord(text, pos);
    year = NextNumber(text, pos);
    hour = NextNumber(text, pos);
    minute = NextNumber(text, pos);
    second = NextNumber(text, pos);
  }
  // Fields missing at the end of the text read as 0.
  for (int64_t* field : {&day, &year, &hour, &minute, &second}) {
    // NextNumber gives -1 when the text ran out, and that is turned into 0 here.
    if (*field < 0) *field = 0;
  }
  if (month == 0) month = 1;
  if (day == 0) day = 1;
  if (year == 0) {
    year = 1980;
  } else if (year < 100) {
    // 94 becomes 1994 and 24 becomes 2024.
    year += year < 80 ? 2000 : 1900;
  }
  if (hour > 23) hour = 0;
  if (minute > 59) minute = 0;
  if (second > 59) second = 0;

  CalendarTime out;
  // Checked before the day test, so a pre-1980 year gives 1980-02-02 even with an impossible day.
  if (year < 1980) {
    out.year = 1980;
    out.month = 2;
    out.day = 2;
    out.hour = out.minute = out.second = 0;
  } else if (year > kLastYear || day > DaysInMonth(year, month)) {
    // Returned whole, so its weekday is already correct.
    return UtcFromEpoch(plat::NowEpochSeconds());
  } else {
    out.year = static_cast<int>(year);
    out.month = month;
    out.day = static_cast<int>(day);
    out.hour = static_cast<int>(hour);
    out.minute = static_cast<int>(minute);
    out.second = static_cast<int>(second);
  }
  // The weekday is worked out from the date itself, whatever weekday name the text carried.
  out.day_of_week = UtcFromEpoch(EpochFromUtc(out)).day_of_week;
  return out;
}

int64_t EpochFromUtc(const CalendarTime& utc) {
  return DaysFromCivil(utc.year, utc.month, utc.day) * 86400 + int64_t{utc.hour} * 3600 +
         int64_t{utc.minute} * 60 + utc.second;
}

std::string FormatHttpDateFromLocal(const CalendarTime& local) {
  return FormatHttpDate(UtcFromEpoch(EpochFromLocal(local)));
}

std::string FormatHttpDateNow() { return FormatHttpDate(UtcFromEpoch(plat::NowEpochSeconds())); }

std::string FormatLocalDate(const CalendarTime& local) {
  const char* month = (local.month >= 1 && local.month <= 12) ? kFullMonthNames[local.month - 1]
                                                               : kFullMonthNames[0];
  return Format("%s %d, %d", month, local.day, local.year);
}

std::string FormatLocalTime(const CalendarTime& local) {
  return Format("%02d:%02d", local.hour, local.minute);
}

std::string FormatLocalDate() { return FormatLocalDate(LocalFromEpoch(plat::NowEpochSeconds())); }

std::string FormatLocalTime() { return FormatLocalTime(LocalFromEpoch(plat::NowEpochSeconds())); }

uint64_t SubtractMinutes(uint64_t file_time, uint32_t minutes) {
  // One minute is 60 * 10^7 units of 100 ns. A file time at or below that amount gives 0.
  const uint64_t amount = uint64_t{minutes} * 60 * 10000000;
  return file_time > amount ? file_time - amount : 0;
}

std::string FormatLocalTimeDigits(int64_t epoch_seconds) {
  const CalendarTime t = LocalFromEpoch(epoch_seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

int64_t ParseLocalTimeDigits(std::string_view text, int* year) {
  CalendarTime t;
  t.year = 2000;
  bool digits = text.size() >= 14;
  // All of the first 14 characters must be digits. Otherwise the date stays 2000-01-01 00:00:00
  // from the defaults.
  for (size_t i = 0; digits && i < 14; ++i) digits = text[i] >= '0' && text[i] <= '9';
  if (digits) {
    auto number = [text](size_t at, size_t n) {
      int value = 0;
      for (size_t i = at; i < at + n; ++i) value = value * 10 + (text[i] - '0');
      return value;
    };
    t.year = number(0, 4);
    // Month and day are not range-checked. EpochFromLocal folds them through DaysFromCivil, so
    // "20241301000000" is 2025-01-01.
    t.month = number(4, 2);
    t.day = number(6, 2);
    t.hour = number(8, 2);
    t.minute = number(10, 2);
    t.second = number(12, 2);
  }
  // Gets the year as read, before any such folding.
  if (year != nullptr) *year = t.year;
  return EpochFromLocal(t);
}

}  // namespace common
