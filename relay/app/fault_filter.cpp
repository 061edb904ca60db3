// The fault filter. In signal context it may only format into a static
// buffer and open, write and close: the line is built by hand, without the
// debug log's lock (the faulting thread may hold it).
#include "relay/app/fault_filter.h"

#include <atomic>
#include <cstdint>

#include "common/runtime/thread_registry.h"
#include "platform/signal_safe_file.h"
#include "platform/signals.h"
#include "platform/thread.h"

namespace relay {
namespace {

std::atomic<bool> g_fault_seen{false};
std::atomic<int> g_utc_offset_minutes{0};
// Set before the threads start, never changed afterwards.
std::string g_log_path;
char g_line[160];

struct LineBuilder {
  size_t length = 0;
  void Text(const char* text) {
    while (*text != '\0' && length + 1 < sizeof g_line) g_line[length++] = *text++;
    g_line[length] = '\0';
  }
  void Unsigned(uint64_t value, int min_digits) {
    char digits[21];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 || n < min_digits);
    while (n > 0 && length + 1 < sizeof g_line) g_line[length++] = digits[--n];
    g_line[length] = '\0';
  }
};

}  // namespace

void InstallFaultFilter() { plat::InstallFaultHandler(UnhandledExceptionFilter, kFaultExitCode); }

void SetFaultLogPath(const std::string& debug_log_path) {
  g_log_path = debug_log_path;
  g_utc_offset_minutes.store(plat::UtcOffsetMinutes(plat::NowEpochSeconds()));
}

void UnhandledExceptionFilter([[maybe_unused]] int signal_number) {
  if (g_fault_seen.exchange(true)) return;
  uint32_t number = 0;
  common::ThreadDescriptionForFault(plat::CurrentThreadId(), &number);
  char digits[21];
  plat::SafeWrite(2, "UnhandledExceptionFilter: Exception occurred in thread #");
  plat::SafeWrite(2, plat::SafeFormatUnsigned(number, digits));
  plat::SafeWrite(2, "\n");
  if (g_log_path.empty()) return;

  int64_t local_ms =
      plat::NowEpochMilliseconds() + int64_t{g_utc_offset_minutes.load()} * 60000;
  uint64_t ms_of_day = static_cast<uint64_t>(local_ms % 86400000 + 86400000) % 86400000;
  LineBuilder line;
  line.Unsigned(ms_of_day / 3600000, 2);
  line.Text(":");
  line.Unsigned(ms_of_day / 60000 % 60, 2);
  line.Text(":");
  line.Unsigned(ms_of_day / 1000 % 60, 2);
  line.Text(":");
  line.Unsigned(ms_of_day % 1000, 3);
  line.Text(" [");
  line.Unsigned(number, 1);
  line.Text("] UnhandledExceptionFilter:  Exception occurred in thread #");
  line.Unsigned(number, 1);
  line.Text("\r\n");
  int fd = plat::SafeOpenAppend(g_log_path.c_str());
  if (fd >= 0) {
    plat::SafeWrite(fd, g_line);
    plat::SafeClose(fd);
  }
}

}  // namespace relay
