// Threads, auto-reset events and local time.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plat {
namespace {

TEST(AutoResetEventTest, SignalIsConsumedByOneWait) {
  AutoResetEvent event;
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  event.Set();  // does not count up
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
}

TEST(AutoResetEventTest, SetWakesABlockedWaiter) {
  AutoResetEvent event;
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = event.Wait(UINT32_MAX); });
  event.Set();
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_FALSE(event.Wait(0));
}

TEST(AutoResetEventTest, OneSetReleasesOnlyOneOfTwoWaiters) {
  AutoResetEvent event;
  std::atomic<int> woken{0};
  std::thread a([&] { woken += event.Wait(500) ? 1 : 0; });
  std::thread b([&] { woken += event.Wait(500) ? 1 : 0; });
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(ThreadTest, StartThreadRunsDetachedWithItsOwnId) {
  AutoResetEvent done;
  std::atomic<uint32_t> id{0};
  ASSERT_TRUE(StartThread([&] {
    id = CurrentThreadId();
    done.Set();
  }));
  ASSERT_TRUE(done.Wait(10000));
  EXPECT_NE(id.load(), 0u);
  EXPECT_NE(id.load(), CurrentThreadId());
  EXPECT_EQ(CurrentThreadId(), CurrentThreadId());
}

TEST(ThreadTest, BodiesRunAtOnceWhileEarlierOnesStillRun) {
  // Finished threads are reused; a body must never wait for another one.
  constexpr int kRounds = 3;
  constexpr int kBodies = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    bool release = false;
    std::atomic<int> finished{0};
    for (int i = 0; i < kBodies; ++i) {
      ASSERT_TRUE(StartThread([&] {
        std::unique_lock<std::mutex> lock(m);
        ++running;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        ++finished;
      }));
    }
    {
      std::unique_lock<std::mutex> lock(m);
      // All eight are inside their bodies at the same time.
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return running == kBodies; }));
      release = true;
      cv.notify_all();
    }
    // Every body has left m once finished reads kBodies under it.
    while (true) {
      std::unique_lock<std::mutex> lock(m);
      if (finished.load() == kBodies) break;
    }
    // Give the threads time to park, so that the next round reuses them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(StartThread(nullptr));
}

TEST(TimeTest, LocalTimeFollowsTheZone) {
  const char* old = getenv("TZ");
  std::string saved = old != nullptr ? old : "";
  setenv("TZ", "XST-2", 1);  // two hours east of UTC
  tzset();
  LocalTime t = ToLocalTime(0);
  EXPECT_EQ(t.year, 1970);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 2);
  EXPECT_EQ(t.day_of_week, 4);  // a Thursday
  EXPECT_EQ(t.day_of_year, 1);
  EXPECT_EQ(UtcOffsetMinutes(0), 120);
  LocalTime end = ToLocalTime(31535999 - 7200);  // 1970-12-31 23:59:59 local
  EXPECT_EQ(end.day_of_year, 365);
  EXPECT_EQ(end.month, 12);
  if (old != nullptr) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();

  int64_t now = NowEpochSeconds();
  EXPECT_GT(now, 1600000000);
  LocalTime n = GetLocalTime();
  EXPECT_GE(n.ms, 0);
  EXPECT_LT(n.ms, 1000);
}

}  // namespace
}  // namespace plat
