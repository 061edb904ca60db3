// Long-message locks and their deferred deletion.
#include "gateway/message/long_message_locks.h"

#include <gtest/gtest.h>

#include <string>

#include "gateway/message/queue_test_env.h"
#include "platform/thread.h"

namespace gw {
namespace {

using test::QueueTest;

TEST(SarGroupKey, AllSegmentsOfOneMessageAndNoOthers) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"SAR-a-b-1.REQ", "SAR-a-b"},
      {"SAR-a-b-2.REQ", "SAR-a-b"},
      {"sar-ID-5-3-1.req", "sar-ID-5-3"},
      // Dashes in the identifying text do not merge messages.
      {"SAR-ab-cd-5-3-1.REQ", "SAR-ab-cd-5-3"},
      {"SAR-ab-cd-6-3-1.REQ", "SAR-ab-cd-6-3"},
      {"SAR-a-1.REQ", ""},
      {"0000ABCD.REQ", ""},
  };
  // The key runs up to the last "-", so "SAR-ab-cd-5-3-1.REQ" keeps "SAR-ab-cd-5-3", while
  // "SAR-a-1.REQ" has only one "-" after the prefix and gets no key; the case of the prefix is
  // kept as written.
  for (const Case& c : cases) EXPECT_EQ(SarGroupKey(c.name), c.key) << c.name;
}

class LongMessageLockTest : public QueueTest {
 protected:
  // Two segments of one message are queued, so the group "SAR-a-b" has files in the directory, and
  // deferred deletion keeps its lock while they stay.
  void SetUp() override {
    QueueTest::SetUp();
    dir_ = QueueRoot();
    WriteFile(dir_ + "SAR-a-b-1.REQ", "[SMS]\r\n");
    WriteFile(dir_ + "SAR-a-b-2.REQ", "[SMS]\r\n");
  }
  void TearDown() override {
    ProcessDeferredDeletes(true);  // forget this test's entries
    QueueTest::TearDown();
  }
  // Lock content ends with a NUL, so the expected strings below are built with an explicit length.
  std::string Lock() { return ReadFile(dir_ + "SAR-a-b.LCK"); }
  std::string dir_;
};

TEST_F(LongMessageLockTest, TheFirstSentSegmentBindsTheOthers) {
  SarLock x1, y2, x2;
  ASSERT_TRUE(LockSARSegments("SAR-a-b-1.REQ", dir_, "X", x1));
  // 10 bytes: "Pending:" (8), "X" and the NUL.
  EXPECT_EQ(Lock(), std::string("Pending:X\0", 10));
  // While X is sending, Y cannot take the pending claim over.
  EXPECT_FALSE(LockSARSegments("SAR-a-b-2.REQ", dir_, "Y", y2));
  // still_pending false means sent or failed for good: the pending claim becomes the bare name,
  // which ties the remaining segments to X.
  ReleaseSARLock("X", false, x1);
  EXPECT_EQ(Lock(), std::string("X\0", 2));
  // Y is refused although X is no longer sending, because the content no longer begins with
  // "Pending:".
  EXPECT_FALSE(LockSARSegments("SAR-a-b-2.REQ", dir_, "Y", y2));
  EXPECT_FALSE(y2.held());
  ASSERT_TRUE(LockSARSegments("SAR-a-b-2.REQ", dir_, "X", x2));
  ReleaseSARLock("X", false, x2);
  EXPECT_EQ(Lock(), std::string("X\0", 2));
}

TEST_F(LongMessageLockTest, APendingClaimPassesOnAfterATemporaryFailure) {
  SarLock x, y;
  ASSERT_TRUE(LockSARSegments("SAR-a-b-1.REQ", dir_, "X", x));
  // A retry leaves the claim pending, and X's sender count drops back to 0, so another connection
  // may take it over and write its own pending name.
  ReleaseSARLock("X", true, x);
  EXPECT_EQ(Lock(), std::string("Pending:X\0", 10));
  ASSERT_TRUE(LockSARSegments("SAR-a-b-1.REQ", dir_, "Y", y));
  EXPECT_EQ(Lock(), std::string("Pending:Y\0", 10));
  ReleaseSARLock("Y", true, y);
}

TEST_F(LongMessageLockTest, NoLockForSingleMessagesOrWhenSwitchedOff) {
  SarLock lock;
  EXPECT_TRUE(LockSARSegments("0000ABCD.REQ", dir_, "X", lock));
  EXPECT_FALSE(lock.held());
  SetOrvik("ORVIK", "DisableLongMessageSMSCCheck", "Yes");
  EXPECT_TRUE(LockSARSegments("SAR-a-b-1.REQ", dir_, "X", lock));
  EXPECT_FALSE(lock.held());
  // With the check switched off, no lock file is created at all.
  EXPECT_FALSE(Exists(dir_ + "SAR-a-b.LCK"));
}

TEST_F(LongMessageLockTest, TheLockGoesTwoMinutesAfterTheLastSegment) {
  SarLock lock;
  ASSERT_TRUE(LockSARSegments("SAR-a-b-1.REQ", dir_, "X", lock));
  // Segment 1 is removed before the release, so only segment 2 keeps the lock alive.
  std::remove((dir_ + "SAR-a-b-1.REQ").c_str());
  ReleaseSARLock("X", false, lock);
  uint32_t released = plat::TickCount();

  // A segment is still queued: the lock stays and is looked at again later.
  ProcessDeferredDeletes(false, released + 121000);
  EXPECT_TRUE(Exists(dir_ + "SAR-a-b.LCK"));
  // The lock still names X, so X may send segment 2, and its release lists the entry again with a
  // fresh tick and generation.
  ASSERT_TRUE(LockSARSegments("SAR-a-b-2.REQ", dir_, "X", lock));
  std::remove((dir_ + "SAR-a-b-2.REQ").c_str());
  ReleaseSARLock("X", false, lock);
  released = plat::TickCount();

  // 60000 ms is under the 120001 ms wait, so the scan stops at this entry.
  ProcessDeferredDeletes(false, released + 60000);
  EXPECT_TRUE(Exists(dir_ + "SAR-a-b.LCK"));
  // The wait has now passed and no SAR-a-b-*.REQ is left, so the file is removed and its entry
  // leaves the list.
  ProcessDeferredDeletes(false, released + 121000);
  EXPECT_FALSE(Exists(dir_ + "SAR-a-b.LCK"));
  EXPECT_EQ(DeferredDeleteCount(), 0u);
}

TEST_F(LongMessageLockTest, ShutdownDeletesEveryLockWhoseSegmentsAreGone) {
  WriteFile(dir_ + "SAR-c-d-1.REQ", "[SMS]\r\n");
  SarLock ab, cd;
  ASSERT_TRUE(LockSARSegments("SAR-a-b-1.REQ", dir_, "X", ab));
  ASSERT_TRUE(LockSARSegments("SAR-c-d-1.REQ", dir_, "X", cd));
  std::remove((dir_ + "SAR-c-d-1.REQ").c_str());
  ReleaseSARLock("X", false, ab);
  ReleaseSARLock("X", false, cd);
  // With all = true the age does not count: SAR-c-d has no segment left and is deleted, while both
  // SAR-a-b segments are still queued, so that lock is renewed.
  ProcessDeferredDeletes(true);
  EXPECT_TRUE(Exists(dir_ + "SAR-a-b.LCK"));
  EXPECT_FALSE(Exists(dir_ + "SAR-c-d.LCK"));
}

}  // namespace
}  // namespace gw
