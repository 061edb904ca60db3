// The per-route send throttle.
#include "relay/routes/send_throttle.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/thread.h"

namespace relay {
namespace {

TEST(SendLimitTickDelay, Texts) {
  struct Case {
    const char* text;
    uint32_t delay;
  } cases[] = {{"10", 100}, {"10/1", 100}, {"1/2", 2000}, {"0", 0},   {"fast", 0},
               {"", 0},     {"5 /10", 2000}, {"2/0", 500}, {"3/", 333}};
  for (const Case& c : cases) EXPECT_EQ(SendLimitTickDelay(c.text), c.delay) << c.text;
}

TEST(VaspThrottle, ThreadsOfOneRouteTakeTurnsOthersDoNot) {
  VaspThrottle* a1 = AcquireVASPThrottle("R1");
  VaspThrottle* a2 = AcquireVASPThrottle("r1");
  VaspThrottle* b = AcquireVASPThrottle("R2");
  ASSERT_EQ(a1, a2);
  ASSERT_NE(a1, b);
  a1->tick_delay = 300;
  b->tick_delay = 300;
  WaitVASPThrottle(a1);  // the first send goes at once and marks the time
  uint32_t start = plat::TickCount();
  std::thread other([&] { WaitVASPThrottle(a2); });
  other.join();
  WaitVASPThrottle(a1);
  EXPECT_GE(plat::TickCount() - start, 590u);  // two more sends of R1, 300 ms apart
  uint32_t b_start = plat::TickCount();
  WaitVASPThrottle(b);  // R2 has not sent yet: no wait for R1's turns
  EXPECT_LT(plat::TickCount() - b_start, 250u);
  ReleaseVASPThrottle("R1");
  ReleaseVASPThrottle("R1");
  ReleaseVASPThrottle("R2");
  // Freed at no reference: a new record starts without a delay.
  VaspThrottle* again = AcquireVASPThrottle("R1");
  EXPECT_EQ(again->tick_delay, 0u);
  ReleaseVASPThrottle("R1");
}

}  // namespace
}  // namespace relay
