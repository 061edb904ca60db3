// The in-process modem arbiter.
#include "gateway/links/modem/modem_arbiter.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/thread.h"

namespace gw::modem {
namespace {

TEST(ModemArbiter, HandsTheModemToAWaiter) {
  // A wait of 0 s puts the deadline at now, so allocating a held modem returns 0 at once instead
  // of blocking.
  const ModemHandle sms = ModemAllocate("COM7:", 0, nullptr);
  ASSERT_NE(sms, 0u);
  EXPECT_EQ(ModemAllocate("com7:", 0, nullptr), 0u);  // names match without case
  EXPECT_NE(ModemAllocate("COM8:", 0, nullptr), 0u);
  EXPECT_FALSE(ModemRequested(sms));

  std::atomic<ModemHandle> mms{0};
  std::thread other([&] { mms = ModemAllocate("COM7:", 300, nullptr); });
  bool requested = false;
  // Polls for up to 2000 rounds of 10 ms, about 20 s, until the other thread is counted as
  // waiting.
  for (int i = 0; i < 2000 && !requested; ++i) {
    requested = ModemRequested(sms);
    if (!requested) plat::SleepMs(10);
  }
  EXPECT_TRUE(requested);
  ModemRelease(sms);
  other.join();
  EXPECT_NE(mms.load(), 0u);
  EXPECT_FALSE(ModemRequested(mms));
  ModemRelease(mms);
  ModemRelease(mms);  // a second release is ignored
}

TEST(ModemArbiter, StopFlagEndsTheWait) {
  const ModemHandle held = ModemAllocate("COM9:", 0, nullptr);
  // The flag is already set, so the first pass of the wait loop returns 0 and takes its waiting
  // count back; the holder therefore sees no request.
  std::atomic<bool> stop{true};
  EXPECT_EQ(ModemAllocate("COM9:", 300, &stop), 0u);
  EXPECT_FALSE(ModemRequested(held));
  ModemRelease(held);
}

}  // namespace
}  // namespace gw::modem
