// The fault reporter and its EXCEPT.LOG record. Everything it needs that
// might allocate or lock (the file path, the UTC offset) is prepared at start;
// in signal context it only formats into a static buffer, opens, writes and
// closes.
//
// The SQL stores are not closed here: that library may hold its own
// locks at the moment of the fault, so calling it from a signal handler could
// hang the process instead of ending it. SQLite recovers from its journal.
#include "gateway/core/exception_log.h"

#include <atomic>

#include "gateway/core/thread_registry.h"
#include "platform/signal_safe_file.h"
#include "platform/signals.h"
#include "platform/thread.h"

namespace gw {
namespace {

std::string g_except_path;
std::atomic<int> g_utc_offset_minutes{0};
std::atomic<bool> g_fault_seen{false};
char g_record[512];

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// A bounded appender that never allocates.
struct Out {
  char* buffer;
  size_t size;
  size_t length = 0;

  void Text(const char* text) {
    for (; text != nullptr && *text != '\0'; ++text) {
      if (length + 1 < size) buffer[length++] = *text;
    }
    if (size > 0) buffer[length] = '\0';
  }
  void Unsigned(uint64_t value, int min_digits = 1) {
    char digits[21];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 || n < min_digits);
    char text[22];
    int i = 0;
    while (n > 0) text[i++] = digits[--n];
    text[i] = '\0';
    Text(text);
  }
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

size_t FormatExceptionRecord(char* buffer, size_t size, uint32_t thread_number,
                             const char* description, int64_t local_seconds) {
  Out out{buffer, size};
  out.Text("Exception occurred in thread #");
  out.Unsigned(thread_number);
  out.Text("\r\nThread Description:  ");
  out.Text(description);
  out.Text("\r\n");

  int64_t days = local_seconds >= 0 ? local_seconds / 86400 : (local_seconds - 86399) / 86400;
  int64_t seconds_of_day = local_seconds - days * 86400;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  out.Text(kMonths[month - 1]);
  out.Text(" ");
  out.Unsigned(day);
  out.Text(", ");
  out.Unsigned(year > 0 ? static_cast<uint64_t>(year) : 0);
  out.Text(" @ ");
  out.Unsigned(static_cast<uint64_t>(seconds_of_day / 3600), 2);
  out.Text(":");
  out.Unsigned(static_cast<uint64_t>(seconds_of_day / 60 % 60), 2);
  out.Text("\r\n-------\r\n");
  return out.length;
}

void InstallExceptionLog(const std::string& private_dir) {
  g_except_path = private_dir + "EXCEPT.LOG";
  RefreshExceptionLogClock();
  plat::InstallFaultHandler(UnhandledExceptionFilter, kFaultExitCode);
}

void RefreshExceptionLogClock() {
  g_utc_offset_minutes.store(plat::UtcOffsetMinutes(plat::NowEpochSeconds()));
}

void UnhandledExceptionFilter([[maybe_unused]] int signal_number) {
  if (g_fault_seen.exchange(true)) return;
  uint32_t number = 0;
  const char* description = ThreadDescriptionForFault(plat::CurrentThreadId(), &number);
  int64_t local_seconds = plat::NowEpochSeconds() + int64_t{g_utc_offset_minutes.load()} * 60;
  FormatExceptionRecord(g_record, sizeof g_record, number, description, local_seconds);

  int fd = plat::SafeOpenAppend(g_except_path.c_str());
  if (fd >= 0) {
    plat::SafeWrite(fd, g_record);
    plat::SafeClose(fd);
  }

  char digits[21];
  plat::SafeWrite(2, "UnhandledExceptionFilter: Exception occurred in thread #");
  plat::SafeWrite(2, plat::SafeFormatUnsigned(number, digits));
  plat::SafeWrite(2, "\n");
}

}  // namespace gw
