// Dates for mail, HTTP and pages: RFC 822 dates with a numeric zone, HTTP
// dates in GMT, the local date and time for web pages, and file-time
// arithmetic. The formatters are pure over a calendar time; the forms without
// one read the local clock and zone through the platform layer. No files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// A broken-down time (as a SYSTEMTIME): 1-based month and day, weekday
// 0 = Sunday. Whether it is local time or UTC is the caller's to say.
struct CalendarTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int day_of_week = 4;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// "Sun".."Sat" and "Jan".."Dec"; out-of-range values give "Sun" and "Jan".
const char* DayName(int day_of_week);
const char* MonthName(int month);

// The UTC calendar time of a moment in seconds since the epoch.
CalendarTime UtcFromEpoch(int64_t epoch_seconds);
// The local calendar time of a moment, by the platform's zone rules.
CalendarTime LocalFromEpoch(int64_t epoch_seconds);
// Seconds since the epoch of a local calendar time, by the platform's zone
// rules (a time that falls into a daylight-saving gap or overlap gets one of
// the two offsets around it).
int64_t EpochFromLocal(const CalendarTime& local);

// "%s, %d %s %04d %02d:%02d:%02d %s": weekday, day, month, year, time and
// the zone as "+hhmm" east of UTC (and at UTC) or "-hhmm" west of it.
// utc_offset_minutes is local time minus UTC (Berlin in winter: +60).
std::string FormatRfc822Date(const CalendarTime& local, int utc_offset_minutes);
// The moment (seconds since the epoch) in local time, RFC 822 form.
std::string FormatRfc822Date(int64_t epoch_seconds);
// Now in local time, RFC 822 form.
std::string FormatRfc822Date();

// "%s, %02d %s %d %02d:%02d:%02d GMT" of a time taken as UTC. A month of 0
// or above 12 is written as January, a weekday outside 0 to 6 as Sunday.
std::string FormatHttpDate(const CalendarTime& utc);
// Reads an HTTP date as GMT: RFC 1123 ("Sun, 06 Nov 1994 08:49:37 GMT"),
// RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6
// 08:49:37 1994", told apart by its month name standing before the first
// digit). Weekday and zone names are skipped; the weekday of the result is
// computed. Forgiving, as headers from the field are: an unknown month is
// January, a day of 0 is 1, a year of 0 is 1980, a two-digit year below 80
// is 20yy and from 80 19yy, an hour, minute or second out of range is 0,
// and a year before 1980 gives 1980-02-02 00:00:00. A date that does not
// exist (31 February, a year past 30827) gives the current UTC time.
CalendarTime ParseHttpDate(std::string_view text);
// Seconds since the epoch of a calendar time taken as UTC (the weekday is
// not read).
int64_t EpochFromUtc(const CalendarTime& utc);
// A local calendar time converted to UTC, as an HTTP date.
std::string FormatHttpDateFromLocal(const CalendarTime& local);
// Now, as an HTTP date.
std::string FormatHttpDateNow();

// The date for web pages, "%s %d, %d" with the full month name, day and
// year ("January 5, 2024"), and the time "%02d:%02d". The programs run
// without a user locale, so these are the forms pages show.
std::string FormatLocalDate(const CalendarTime& local);
std::string FormatLocalTime(const CalendarTime& local);
std::string FormatLocalDate();  // now
std::string FormatLocalTime();  // now

// The retry records' time: the local time as 14 digits
// "%04d%02d%02d%02d%02d%02d" (year, month, day, hour, minute, second).
std::string FormatLocalTimeDigits(int64_t epoch_seconds);
// The moment of such a text; a text whose first 14 characters are not all
// digits counts as 1 January 2000, 00:00:00 local time. *year (may be null)
// gets the year read (2000 for such a text).
int64_t ParseLocalTimeDigits(std::string_view text, int* year = nullptr);

// A 64-bit file time in 100 ns units less the given minutes; never below 0.
uint64_t SubtractMinutes(uint64_t file_time, uint32_t minutes);

}  // namespace common
