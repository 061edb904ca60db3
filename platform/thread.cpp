// Threads, auto-reset events and clocks.
#include "platform/thread.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "platform/signal_stack.h"

namespace plat {

// Threads that have finished their body wait a while for the next one
// instead of ending: starting and ending a thread costs a clone and, at the
// end, a release of the stack's pages that makes every CPU flush its TLB,
// which dominated short-lived threads (one per web connection). Every body
// still gets a thread of its own at once: a new one is made whenever no
// finished thread is waiting.
namespace {

constexpr size_t kMaxIdleThreads = 64;
constexpr auto kIdleLife = std::chrono::seconds(30);

struct IdleThread {
  std::condition_variable wake;
  std::function<void()> body;  // set, under g_idle_mutex, by the StartThread that takes us
};

std::mutex g_idle_mutex;
std::vector<IdleThread*> g_idle;  // most recently parked last

// Parks the calling thread until StartThread hands it a body (true) or its
// idle time is up (false: the thread ends).
bool AwaitNextBody(IdleThread& self, std::function<void()>& body) {
  std::unique_lock<std::mutex> lock(g_idle_mutex);
  if (g_idle.size() >= kMaxIdleThreads) return false;
  g_idle.push_back(&self);
  // A taker removes us from the list and sets the body under the same lock,
  // so on a time-out without a body we are still listed.
  if (!self.wake.wait_for(lock, kIdleLife, [&] { return static_cast<bool>(self.body); })) {
    g_idle.erase(std::find(g_idle.begin(), g_idle.end(), &self));
    return false;
  }
  body = std::move(self.body);
  self.body = nullptr;
  return true;
}

void RunThread(std::function<void()> body) {
  bool alt_stack = FaultHandlerInstalled();
  if (alt_stack) EnterThreadFaultStack();
  IdleThread self;
  do {
    body();
    body = nullptr;  // the body's captures are released before we park
    if (!alt_stack && FaultHandlerInstalled()) {
      alt_stack = true;
      EnterThreadFaultStack();
    }
  } while (AwaitNextBody(self, body));
  if (alt_stack) LeaveThreadFaultStack();
}

}  // namespace

bool StartThread(std::function<void()> body) {
  if (!body) return false;
  {
    std::lock_guard<std::mutex> lock(g_idle_mutex);
    if (!g_idle.empty()) {
      IdleThread* idle = g_idle.back();
      g_idle.pop_back();
      idle->body = std::move(body);
      idle->wake.notify_one();
      return true;
    }
  }
  try {
    std::thread(RunThread, std::move(body)).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

uint32_t CurrentThreadId() {
  static thread_local uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

void SetCurrentThreadName(std::string_view name) {
  // The kernel keeps 15 bytes and a NUL.
  static thread_local char current[16] = {};
  char wanted[16] = {};
  name.copy(wanted, sizeof wanted - 1);
  if (std::memcmp(current, wanted, sizeof wanted) == 0) return;
  if (pthread_setname_np(pthread_self(), wanted) == 0) std::memcpy(current, wanted, sizeof wanted);
}

void AutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
}

bool AutoResetEvent::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeout_ms == UINT32_MAX) {
    cv_.wait(lock, [this] { return signalled_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return signalled_; })) {
    return false;
  }
  signalled_ = false;
  return true;
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int64_t MonotonicSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

uint32_t TickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

namespace {

LocalTime FromTm(const struct tm& tm, int ms) {
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.ms = ms;
  t.day_of_week = tm.tm_wday;
  t.day_of_year = tm.tm_yday + 1;
  return t;
}

}  // namespace

LocalTime GetLocalTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Every log line and counter asks for the time; localtime_r takes a
  // process-wide lock, so each thread converts a given second only once.
  thread_local time_t cached_second = -1;
  thread_local struct tm cached_tm {};
  if (ts.tv_sec != cached_second) {
    struct tm tm {};
    time_t seconds = ts.tv_sec;
    localtime_r(&seconds, &tm);
    cached_tm = tm;
    cached_second = ts.tv_sec;
  }
  return FromTm(cached_tm, static_cast<int>(ts.tv_nsec / 1000000));
}

LocalTime ToLocalTime(int64_t epoch_seconds) {
  struct tm tm {};
  time_t seconds = static_cast<time_t>(epoch_seconds);
  localtime_r(&seconds, &tm);
  return FromTm(tm, 0);
}

int64_t NowEpochSeconds() { return static_cast<int64_t>(time(nullptr)); }

int64_t NowEpochMilliseconds() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

int UtcOffsetMinutes(int64_t epoch_seconds) {
  struct tm tm {};
  time_t seconds = static_cast<time_t>(epoch_seconds);
  localtime_r(&seconds, &tm);
  return static_cast<int>(tm.tm_gmtoff / 60);
}

}  // namespace plat
