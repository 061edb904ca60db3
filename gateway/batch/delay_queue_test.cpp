// The delay queue: which minute directories are released when, where their
// files land, and what is never moved.
#include "gateway/batch/delay_queue.h"

#include <gtest/gtest.h>

#include "gateway/core/services_test_env.h"
#include "gateway/core/statistics.h"
#include "platform/file.h"

namespace gw {
namespace {

class DelayQueueTest : public test::ServicesTest {
 protected:
  // 10 May 2030, 10:29 local time.
  static plat::LocalTime At(int hour, int minute, int day = 10) {
    plat::LocalTime t{};
    t.year = 2030;
    t.month = 5;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    return t;
  }
  std::string Delayed(const std::string& relative) { return Path("Q/DELAYQ/" + relative); }
};

TEST_F(DelayQueueTest, MinutesAreReleasedWhenTheyComeAndNotBefore) {
  struct Case {
    const char* delayed;  // below DELAYQ/
    bool released_at_1029;
  } cases[] = {
      {"20300510/1029/a.REQ", true},
      {"20300510/1030/b.REQ", false},  // next minute
      {"20300510/0000/c.REQ", true},
      {"20300509/2359/d.REQ", true},   // yesterday: at once, whatever the minute
      {"20291231/1200x/e.REQ", true},  // minute names only begin with hhmm
      {"20300511/0000/f.REQ", false},  // tomorrow
      {"2030-05-09/1000/g.REQ", false},  // not eight digits: never touched
      {"20300509/10/h.REQ", false},    // not four digits
  };
  for (const Case& c : cases) WriteFile(Delayed(c.delayed), "[SMS]\r\nPhoneNumber=1\r\n");
  // What the status page counts as waiting: what a release would ever move.
  EXPECT_EQ(CountDelayedMessages(), 6u);

  EXPECT_EQ(ReleaseDelayQueue(At(10, 29)), 4u);
  EXPECT_EQ(CountDelayedMessages(), 2u);
  for (const Case& c : cases) {
    std::string name = std::string(c.delayed).substr(std::string(c.delayed).rfind('/') + 1);
    EXPECT_EQ(Exists(Path("Q/" + name)), c.released_at_1029) << c.delayed;
    EXPECT_EQ(Exists(Delayed(c.delayed)), !c.released_at_1029) << c.delayed;
  }
  // Emptied minute and date directories are gone; the others stay.
  EXPECT_FALSE(Exists(Delayed("20300510/1029")));
  EXPECT_FALSE(Exists(Delayed("20300509/2359")));
  EXPECT_FALSE(Exists(Delayed("20291231")));
  EXPECT_TRUE(Exists(Delayed("20300510/1030")));
  EXPECT_TRUE(Exists(Delayed("20300509/10")));  // the date keeps what it cannot release

  EXPECT_EQ(ReleaseDelayQueue(At(10, 30)), 1u);
  EXPECT_TRUE(Exists(Path("Q/b.REQ")));
  EXPECT_FALSE(Exists(Delayed("20300510")));
}

TEST_F(DelayQueueTest, FilesKeepTheirSubQueueAndBatch) {
  WriteFile(Delayed("20300510/1000/RT_-_fast_-_/a.REQ"), "a");
  WriteFile(Delayed("20300510/1000/alice/###0002/b.REQ"), "b");
  WriteFile(Delayed("20300510/1000/###0001/c.REQ"), "c");
  WriteFile(Delayed("20300510/1000/d.REQ"), "d");
  uint32_t gauge = GetStatistic(kStatSmsQSize);

  EXPECT_EQ(ReleaseDelayQueue(At(10, 0)), 4u);
  EXPECT_EQ(ReadFile(Path("Q/RT_-_fast_-_/a.REQ")), "a");
  EXPECT_EQ(ReadFile(Path("Q/alice/###0002/b.REQ")), "b");
  EXPECT_EQ(ReadFile(Path("Q/###0001/c.REQ")), "c");
  EXPECT_EQ(ReadFile(Path("Q/d.REQ")), "d");
  EXPECT_EQ(GetStatistic(kStatSmsQSize), gauge + 4);
  EXPECT_FALSE(Exists(Delayed("20300510")));
}

TEST_F(DelayQueueTest, LiveFileOfTheSameNameIsNeverReplaced) {
  WriteFile(Path("Q/RT_-_fast_-_/x.REQ"), "live");
  WriteFile(Delayed("20300510/1000/RT_-_fast_-_/x.REQ"), "delayed");
  EXPECT_EQ(ReleaseDelayQueue(At(11, 0)), 0u);
  EXPECT_EQ(ReadFile(Path("Q/RT_-_fast_-_/x.REQ")), "live");
  EXPECT_EQ(ReadFile(Delayed("20300510/1000/RT_-_fast_-_/x.REQ")), "delayed");

  // Once the live one has been sent, the delayed one follows.
  ASSERT_TRUE(plat::RemoveFile(Path("Q/RT_-_fast_-_/x.REQ")));
  EXPECT_EQ(ReleaseDelayQueue(At(11, 0)), 1u);
  EXPECT_EQ(ReadFile(Path("Q/RT_-_fast_-_/x.REQ")), "delayed");
}

TEST_F(DelayQueueTest, FileStillBeingWrittenStays) {
  std::string held = Delayed("20300510/1000/held.REQ");
  std::string empty = Delayed("20300510/1000/empty.REQ");
  WriteFile(held, "[SMS]\r\n");
  WriteFile(empty, "");
  plat::File writer;
  ASSERT_EQ(plat::OpenFile(held, plat::Access::ReadWrite, plat::Share::ShareNone,
                           plat::Disposition::OpenExisting, writer),
            plat::FileError::Ok);

  EXPECT_EQ(ReleaseDelayQueue(At(11, 0)), 0u);
  EXPECT_TRUE(Exists(held));
  EXPECT_TRUE(Exists(empty));  // just made: its writer may not have begun

  writer.Close();
  EXPECT_EQ(ReleaseDelayQueue(At(11, 0)), 1u);
  EXPECT_TRUE(Exists(Path("Q/held.REQ")));
}

}  // namespace
}  // namespace gw
