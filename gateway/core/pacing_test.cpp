#include "gateway/core/pacing.h"

#include <gtest/gtest.h>

#include "gateway/core/process_state.h"
#include "platform/test_support.h"
#include "platform/thread.h"

namespace gw {
namespace {

TEST(PacingTest, WaitsEndAtOnceForNoIntervalAndWhenStopping) {
  uint32_t before = plat::TickCount();
  EXPECT_GE(static_cast<int32_t>(WaitForInterval(0, before) - before), 0);
  // The stop flag cannot be cleared, so the stopping case runs in a child.
  int status = plat::test::RunInChild([] {
    SetStopFlag();
    WaitForInterval(600000, plat::TickCount());  // would take ten minutes
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(PacingTest, IntervalsAreMeasuredByUnsignedDifference) {
  uint32_t tick = plat::TickCount();
  EXPECT_FALSE(IntervalElapsed(3600000, tick));
  uint32_t zero = tick;
  EXPECT_TRUE(IntervalElapsed(0, zero));
  // A stamp 10 ms "ahead" of now is one taken 2^32 - 10 ms ago: long elapsed,
  // and the stamp moves to now.
  uint32_t old_stamp = plat::TickCount() + 10;
  uint32_t kept = old_stamp;
  EXPECT_TRUE(IntervalElapsed(3600000, kept));
  EXPECT_NE(kept, old_stamp);
}

TEST(PacingTest, NamedCountersIgnoreCaseAndKeepWholeNames) {
  NamedCounter* a = AddNamedCounterUse("Alice");
  NamedCounter* b = AddNamedCounterUse("ALICE");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->uses.load(), 2);
  EXPECT_EQ(FindNamedCounter("alice"), a);
  ReleaseNamedCounterUse(a);
  ReleaseNamedCounterUse(a);
  ReleaseNamedCounterUse(a);
  ReleaseNamedCounterUse(nullptr);
  EXPECT_EQ(a->uses.load(), 0);

  std::string long_name(100, 'n');
  NamedCounter* n = AddNamedCounterUse(long_name + "1");
  EXPECT_NE(n, AddNamedCounterUse(long_name + "2"));  // not cut to one shared prefix
  EXPECT_EQ(n->name, long_name + "1");
  EXPECT_EQ(FindNamedCounter("nobody"), nullptr);
}

TEST(PacingTest, ReusedSocketNumberDropsAStaleCloseRequest) {
  const plat::Socket s = 12345;
  EXPECT_EQ(GetSocketActivity(s), 0u);
  EXPECT_FALSE(IsSocketCloseRequested(s));
  RequestSocketClose(s);  // not listed: nothing
  EXPECT_FALSE(IsSocketCloseRequested(s));

  AddSocketActivity(s);
  EXPECT_NE(GetSocketActivity(s), 0u);
  RequestSocketClose(s);
  EXPECT_TRUE(IsSocketCloseRequested(s));
  // The connection ended without RemoveSocketActivity and the number came back.
  AddSocketActivity(s);
  EXPECT_FALSE(IsSocketCloseRequested(s));
  RemoveSocketActivity(s);
  EXPECT_EQ(GetSocketActivity(s), 0u);
}

}  // namespace
}  // namespace gw
