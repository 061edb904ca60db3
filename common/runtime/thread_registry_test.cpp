/*
 * Tests the thread registry twice over: through a ThreadFrame on a real thread, and through the
 * slot internals with made-up thread ids. All tests share the one process-wide table and busy
 * counter. Each test therefore leaves the table empty and the counter at 0, and the later tests
 * assert the empty table before they start.
 */
#include "common/runtime/thread_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/thread.h"

namespace common {
namespace {

// Thread ids no real thread has (kernel ids stay far below).
constexpr uint32_t kFakeIdBase = 0x70000000;

TEST(ThreadRegistryTest, ThreadFrameRegistersAndCountsTheThread) {
  ASSERT_EQ(BusyThreads(), 0u);
  plat::AutoResetEvent inside, leave;
  uint32_t number = 0, seen = 0;
  std::thread worker([&] {
    ThreadFrame frame("ThreadWorker");
    number = frame.number();
    seen = GetThreadNumber();
    inside.Set();
    // Keeps the frame, and so the registration and the busy count, alive while the main thread
    // checks them.
    leave.Wait(10000);
  });
  ASSERT_TRUE(inside.Wait(10000));
  EXPECT_NE(number, 0u);
  EXPECT_EQ(seen, number);
  EXPECT_EQ(BusyThreads(), 1u);
  EXPECT_EQ(RegisteredThreadDescriptions(), std::vector<std::string>{"ThreadWorker"});
  EXPECT_EQ(GetThreadNumber(), 0u);  // this thread is not registered
  leave.Set();
  worker.join();
  EXPECT_EQ(BusyThreads(), 0u);
  EXPECT_TRUE(RegisteredThreadDescriptions().empty());

  // The counter is already 0 here, so this checks that a decrement at 0 leaves it at 0.
  DecrementBusyThreads();  // never below 0
  EXPECT_EQ(BusyThreads(), 0u);
}

TEST(ThreadRegistryTest, LongDescriptionIsCutTo99Characters) {
  std::string description(150, 'd');
  // Index 98 is the last character kept, so the comparison shows the cut falls right after 99
  // characters.
  description[98] = 'L';
  uint32_t number = TakeThreadSlot(kFakeIdBase, description.c_str());
  ASSERT_NE(number, 0u);
  uint32_t found = 0;
  const char* stored = ThreadDescriptionForFault(kFakeIdBase, &found);
  EXPECT_EQ(found, number);
  EXPECT_EQ(std::string(stored), description.substr(0, 99));
  EXPECT_EQ(FreeThreadSlot(kFakeIdBase), number);

  EXPECT_STREQ(ThreadDescriptionForFault(kFakeIdBase, &found), "");
  EXPECT_EQ(found, 0u);
}

TEST(ThreadRegistryTest, FullTableGivesZeroAndFreedSlotsAreReused) {
  ASSERT_TRUE(RegisteredThreadDescriptions().empty());
  for (uint32_t i = 0; i < kThreadSlots; ++i) {
    // Slots are taken in order from an empty table, so fake id i gets number i + 1, up to 4096.
    ASSERT_EQ(TakeThreadSlot(kFakeIdBase + i, "ThreadFake"), i + 1);
  }
  EXPECT_EQ(TakeThreadSlot(kFakeIdBase + kThreadSlots, "ThreadOneTooMany"), 0u);

  EXPECT_EQ(FreeThreadSlot(kFakeIdBase + 41), 42u);
  // Freeing index 41 (number 42) leaves the only free slot, and the next take reuses it.
  EXPECT_EQ(TakeThreadSlot(kFakeIdBase + kThreadSlots, "ThreadLate"), 42u);
  FreeThreadSlot(kFakeIdBase + kThreadSlots);
  for (uint32_t i = 0; i < kThreadSlots; ++i) FreeThreadSlot(kFakeIdBase + i);
  EXPECT_TRUE(RegisteredThreadDescriptions().empty());
}

}  // namespace
}  // namespace common
