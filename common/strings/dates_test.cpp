// Tests of the date routines. Zones are set per test where the expected text
// depends on them; the round trips run in whatever zone the process has (ctest
// runs them again under zones east and west of UTC) and are judged by Python's
// email.utils.
#include "common/strings/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/python_oracle_test.h"
#include "platform/thread.h"

namespace common {
namespace {

// Sets TZ for the life of the object, restoring the process's zone after.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(Dates, Rfc822ZoneSignEastAndWest) {
  struct Case {
    const char* zone;
    int64_t epoch;
    const char* expected;
  };
  const Case cases[] = {
      {"Europe/Berlin", 1705320000, "Mon, 15 Jan 2024 13:00:00 +0100"},
      {"Europe/Berlin", 1720958400, "Sun, 14 Jul 2024 14:00:00 +0200"},
      {"Europe/Berlin", 951782400, "Tue, 29 Feb 2000 01:00:00 +0100"},
      {"America/New_York", 1705320000, "Mon, 15 Jan 2024 07:00:00 -0500"},
      {"America/New_York", 1720958400, "Sun, 14 Jul 2024 08:00:00 -0400"},
      {"America/New_York", 951782400, "Mon, 28 Feb 2000 19:00:00 -0500"},
      {"Asia/Kolkata", 1705320000, "Mon, 15 Jan 2024 17:30:00 +0530"},
      {"America/St_Johns", 1705320000, "Mon, 15 Jan 2024 08:30:00 -0330"},
      {"America/St_Johns", 1720958400, "Sun, 14 Jul 2024 09:30:00 -0230"},
      {"UTC", 1720958400, "Sun, 14 Jul 2024 12:00:00 +0000"},
  };
  for (const Case& c : cases) {
    ScopedZone zone(c.zone);
    EXPECT_EQ(FormatRfc822Date(c.epoch), c.expected) << c.zone;
  }
}

TEST(Dates, HttpDateRangeFallbacks) {
  CalendarTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.day_of_week = 2;
  t.hour = 7;
  t.minute = 8;
  t.second = 9;
  EXPECT_EQ(FormatHttpDate(t), "Tue, 05 Mar 2024 07:08:09 GMT");
  struct Case {
    int month;
    int day_of_week;
    const char* expected;
  };
  const Case cases[] = {{13, 2, "Tue, 05 Jan 2024 07:08:09 GMT"},
                        {0, 2, "Tue, 05 Jan 2024 07:08:09 GMT"},
                        {-4, 2, "Tue, 05 Jan 2024 07:08:09 GMT"},
                        {12, 7, "Sun, 05 Dec 2024 07:08:09 GMT"},
                        {12, -1, "Sun, 05 Dec 2024 07:08:09 GMT"}};
  for (const Case& c : cases) {
    t.month = c.month;
    t.day_of_week = c.day_of_week;
    EXPECT_EQ(FormatHttpDate(t), c.expected) << c.month << " " << c.day_of_week;
  }
}

TEST(Dates, LocalDateTimeAndFileTime) {
  CalendarTime t;
  t.year = 2024;
  t.month = 1;
  t.day = 5;
  t.hour = 9;
  t.minute = 3;
  EXPECT_EQ(FormatLocalDate(t), "January 5, 2024");
  EXPECT_EQ(FormatLocalTime(t), "09:03");
  t.month = 12;
  EXPECT_EQ(FormatLocalDate(t), "December 5, 2024");

  EXPECT_EQ(SubtractMinutes(1000000000ull, 1), 1000000000ull - 600000000ull);
  EXPECT_EQ(SubtractMinutes(5, 1), 0u);  // never wraps below 0
}

// Moments to check: around the epoch, leap days, both DST switches of 2024 in
// Europe and North America (an hour either side), and far ahead.
std::vector<int64_t> SampleMoments() {
  std::vector<int64_t> moments = {0,          -86400 * 365, 951782400,  951868800,
                                  1705320000, 1720958400,   4102444800, 1709208000};
  for (int64_t switch_time : {1711846800LL, 1729990800LL, 1710054000LL, 1730613600LL}) {
    for (int64_t delta : {-5400LL, -1800LL, 1800LL, 5400LL}) moments.push_back(switch_time + delta);
  }
  return moments;
}

TEST(Dates, AgreeWithPythonInThisZone) {
  const std::vector<int64_t> moments = SampleMoments();
  std::vector<std::string> args;
  for (int64_t e : moments) {
    args.push_back(std::to_string(e));
    args.push_back(FormatRfc822Date(e));
    args.push_back(FormatHttpDate(UtcFromEpoch(e)));
    // A wall-clock time that occurs twice (the autumn hour) names either
    // moment; only unambiguous ones are checked for the conversion back.
    const CalendarTime local = LocalFromEpoch(e);
    bool ambiguous = false;
    for (int64_t other : {e - 3600, e + 3600}) {
      const CalendarTime t = LocalFromEpoch(other);
      ambiguous |= t.day == local.day && t.hour == local.hour && t.minute == local.minute;
    }
    args.push_back(ambiguous ? "-" : FormatHttpDateFromLocal(local));
  }
  // For each moment Python prints: whether our RFC 822 text parses back to
  // the same moment with the zone offset that the local zone has then, our
  // weekday against its own, and whether both HTTP dates equal its own.
  const std::string script = R"(
import sys, time, email.utils
a = sys.argv[1:]
for i in range(0, len(a), 4):
    e = int(a[i]); rfc, http, from_local = a[i + 1], a[i + 2], a[i + 3]
    parsed = email.utils.parsedate_tz(rfc)
    offset = time.localtime(e).tm_gmtoff
    local_ok = parsed is not None and email.utils.mktime_tz(parsed) == e and parsed[9] == offset
    weekday_ok = rfc[:3] == email.utils.formatdate(e, localtime=True)[:3]
    want = email.utils.formatdate(e, usegmt=True)
    print(e, int(local_ok), int(weekday_ok), int(http == want), int(from_local in (want, '-')), want)
)";
  std::vector<std::string> lines = test::SplitLines(test::RunPython(script, args));
  ASSERT_EQ(lines.size(), moments.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(args[i * 4 + 1] + " | " + args[i * 4 + 2] + " | " + args[i * 4 + 3]);
    const std::string prefix = args[i * 4] + " 1 1 1 1 ";
    EXPECT_EQ(lines[i].substr(0, prefix.size()), prefix) << lines[i];
  }
}

TEST(Dates, NowAgreesWithPython) {
  const std::string rfc = FormatRfc822Date();
  const std::string http = FormatHttpDateNow();
  const std::string script = R"(
import sys, time, email.utils
rfc = email.utils.parsedate_tz(sys.argv[1])
http = email.utils.parsedate_tz(sys.argv[2])
# The zone of the RFC 822 date is the zone in force at that moment.
print(int(rfc is not None and rfc[9] == time.localtime(email.utils.mktime_tz(rfc)).tm_gmtoff))
print(int(http is not None and http[9] == 0))
)";
  std::vector<std::string> lines = test::SplitLines(test::RunPython(script, {rfc, http}));
  EXPECT_EQ(lines, (std::vector<std::string>{"1", "1"})) << rfc << " | " << http;
}

TEST(Dates, ParseHttpDateForms) {
  struct Case {
    const char* text;
    int64_t epoch;
    int day_of_week;
  };
  const Case cases[] = {
      // The three forms HTTP allows, for one moment.
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777, 0},
      {"Sun Nov  6 08:49:37 1994", 784111777, 0},
      {"sun nov  6 08:49:37 1994", 784111777, 0},
      {"Thu Feb 29 23:59:59 2024", 1709251199, 4},
      // Two-digit years: below 80 in this century, from 80 in the last.
      {"Sun, 01-Jan-79 00:00:00 GMT", 3439756800, 0},
      {"Tue, 01-Jan-80 00:00:00 GMT", 315532800, 2},
      // A year of 0 is 1980; one before 1980 gives 1980-02-02.
      {"06 Nov 0 08:49:37", 342348577, 4},
      {"06 Nov 1979 08:49:37 GMT", 318297600, 6},
      // Out-of-range times read 0; an unknown month is January; day 0 is 1.
      {"06 Nov 1994 24:60:61 GMT", 784080000, 0},
      {"06 Foo 1994 08:49:37 GMT", 757846177, 4},
      {"0 Nov 1994", 783648000, 2},
      // Fields missing at the end read as 0.
      {"06 Nov 1994", 784080000, 0},
  };
  for (const Case& c : cases) {
    const CalendarTime t = ParseHttpDate(c.text);
    EXPECT_EQ(EpochFromUtc(t), c.epoch) << c.text;
    EXPECT_EQ(t.day_of_week, c.day_of_week) << c.text;
  }
  // A date that does not exist is now.
  for (const char* text : {"31 Feb 2024 10:00:00 GMT", "Fri Apr 31 10:00:00 2026", "01 Jan 99999"}) {
    const int64_t before = plat::NowEpochSeconds();
    const int64_t parsed = EpochFromUtc(ParseHttpDate(text));
    EXPECT_GE(parsed, before) << text;
    EXPECT_LE(parsed, plat::NowEpochSeconds()) << text;
  }
}

TEST(Dates, ParseHttpDateAgreesWithPython) {
  const std::vector<int64_t> moments = SampleMoments();
  std::vector<std::string> args;
  for (int64_t e : moments) {
    if (e < 315532800) continue;  // before 1980 is clamped on purpose
    args.push_back(std::to_string(e));
  }
  // Python writes each moment in the three forms; we read them back.
  const std::string script = R"(
import sys, time, email.utils
for a in sys.argv[1:]:
    e = int(a); t = time.gmtime(e)
    print(email.utils.formatdate(e, usegmt=True))
    print(time.strftime('%A, %d-%b-%y %H:%M:%S GMT', t))
    print(time.asctime(t))
)";
  std::vector<std::string> lines = test::SplitLines(test::RunPython(script, args));
  ASSERT_EQ(lines.size(), args.size() * 3);
  for (size_t i = 0; i < lines.size(); ++i) {
    const int64_t e = std::stoll(args[i / 3]);
    // The two-digit year of RFC 850 cannot say which century past 2079, and
    // "00" reads as a year of 0, which is 1980.
    const int year = UtcFromEpoch(e).year;
    if (i % 3 == 1 && (year >= 2080 || year % 100 == 0)) continue;
    EXPECT_EQ(EpochFromUtc(ParseHttpDate(lines[i])), e) << lines[i];
  }
}

TEST(Dates, LocalTimeInSpringGapStillConverts) {
  ScopedZone zone("Europe/Berlin");
  CalendarTime gap;  // 31 March 2024, 02:30 does not exist in Berlin
  gap.year = 2024;
  gap.month = 3;
  gap.day = 31;
  gap.hour = 2;
  gap.minute = 30;
  const int64_t epoch = EpochFromLocal(gap);
  // Either offset around the gap: 00:30 or 01:30 UTC.
  EXPECT_TRUE(epoch == 1711845000 || epoch == 1711848600) << epoch;
}

TEST(LocalTimeDigits, RoundTripAndTheYear2000Fallback) {
  const int64_t moment = 1796961600;  // a whole second
  EXPECT_EQ(ParseLocalTimeDigits(FormatLocalTimeDigits(moment)), moment);
  EXPECT_EQ(FormatLocalTimeDigits(moment).size(), 14u);
  int year = 0;
  CalendarTime y2k;
  y2k.year = 2000;
  for (const char* text : {"", "2026121304000", "2026-12-13 04:00", "20261213O40000"}) {
    EXPECT_EQ(ParseLocalTimeDigits(text, &year), EpochFromLocal(y2k)) << text;
    EXPECT_EQ(year, 2000);
  }
  ParseLocalTimeDigits("20261213040000 and more", &year);
  EXPECT_EQ(year, 2026);
}

}  // namespace
}  // namespace common
