// Threads, locks, events, time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace plat {

// Runs body on a detached thread of its own, at once; false when no thread
// can be had. A thread whose body has returned may be reused for a later
// body (thread_local values then carry over; ids are those of the reused
// thread).
bool StartThread(std::function<void()> body);
// Kernel thread id of the caller (never 0).
uint32_t CurrentThreadId();
// Names the calling thread for ps, top and profilers (at most 15 bytes are
// kept). A name the thread already has costs nothing.
void SetCurrentThreadName(std::string_view name);

// Critical sections are recursive, as on Windows.
using CriticalSection = std::recursive_mutex;
using Lock = std::lock_guard<std::recursive_mutex>;

// An auto-reset event: Set wakes one waiter (or the next one to wait).
class AutoResetEvent {
 public:
  void Set();
  // True when signalled within timeout_ms (the signal is consumed).
  bool Wait(uint32_t timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

void SleepMs(uint32_t ms);
// Milliseconds of a monotonic clock, wrapping at 2^32 as GetTickCount does.
uint32_t TickCount();
// Whole seconds of the same monotonic clock, without wrapping.
int64_t MonotonicSeconds();

struct LocalTime {
  int year, month, day;          // 1-based month and day
  int hour, minute, second, ms;
  int day_of_week;               // 0 = Sunday
  int day_of_year;               // 1-based
};
LocalTime GetLocalTime();
LocalTime ToLocalTime(int64_t epoch_seconds);
int64_t NowEpochSeconds();
// Milliseconds since 1970 (UTC); async-signal-safe, for fault reporters.
int64_t NowEpochMilliseconds();
// Offset of local time from UTC in minutes at the given moment (east > 0).
int UtcOffsetMinutes(int64_t epoch_seconds);

}  // namespace plat
