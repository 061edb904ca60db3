// Bulk jobs: recipient lines, expansion into output queues, the job's locks
// and start time, and pacing.
#include "gateway/batch/bulk_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "gateway/core/process_state.h"
#include "gateway/core/services_test_env.h"
#include "gateway/core/statistics.h"
#include "platform/file.h"
#include "platform/lock_file.h"

namespace gw {
namespace {

constexpr char kBody1[] = "[SMS]\r\nData=one\r\n";
// This body has no line end so that BulkFileText must append a CR LF.
constexpr char kBody2[] = "[SMS]\r\nData=two";  // no line end

class BulkQueueTest : public test::ServicesTest {
 protected:
  // A fixed date lets the QDelay flag names be written as literals; t{} zeroes the fields that are
  // not set.
  static plat::LocalTime At(int hour, int minute) {
    plat::LocalTime t{};
    t.year = 2030;
    t.month = 5;
    t.day = 10;
    t.hour = hour;
    t.minute = minute;
    return t;
  }
  // The trailing slash is needed because ProcessBulkJob appends file names directly to the job
  // path.
  std::string Job(const std::string& name = "JOB1") { return Path("BULKQ/" + name + "/"); }

  // The output queues ####hhhh under Q/.
  std::vector<std::string> OutputQueues() {
    std::vector<std::string> out;
    for (const std::string& name : List(Path("Q/"))) {
      // rfind with position 0 is a prefix test for the "####" output queue names.
      if (name.rfind("####", 0) == 0) out.push_back(Path("Q/" + name + "/"));
    }
    return out;
  }
};

TEST(BulkLineTest, LinesSplitIntoTemplateNumberAndRoute) {
  struct Case {
    const char* line;
    bool ok;
    const char* name1;
    const char* phone;
    const char* route;
  } cases[] = {
      {"X@@CTR@@.REQ=4711;fast", true, "X1.REQ", "4711", "fast"},
      {"A.req=  +4711", true, "A.req", "+4711", ""},
      {"SAR-4711-1f-2-@@ctr@@.req=4711;", true, "SAR-4711-1f-2-1.req", "4711", ""},
      {"B.REQ=1=2;r;s", true, "B.REQ", "1=2", "r;s"},
      {"no separator", false, "", "", ""},
      {"=4711", false, "", "", ""},
      {"../evil@@CTR@@.REQ=4711", false, "", "", ""},
      {"a/b.REQ=4711", false, "", "", ""},
      {"a\\b.REQ=4711", false, "", "", ""},
      {"..=4711", false, "", "", ""},
  };
  for (const Case& c : cases) {
    BulkRecipient r;
    ASSERT_EQ(ParseBulkLine(c.line, r), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(BulkFileName(r.name_template, 1), c.name1) << c.line;
    EXPECT_EQ(r.phone_number, c.phone) << c.line;
    EXPECT_EQ(r.route, c.route) << c.line;
  }
  // The check on k=1 alone is not enough here: "@@CTR@@/x" contains a separator whatever the
  // number.
  EXPECT_EQ(BulkFileName("@@CTR@@/x", 1), "");  // a body number cannot make a path

  BulkRecipient r{"X.REQ", "4711", "fast"};
  EXPECT_EQ(BulkFileText(kBody1, r), std::string(kBody1) + "PhoneNumber=4711\r\nSMSCRoute=fast\r\n");
  EXPECT_EQ(BulkFileText(kBody2, BulkRecipient{"X.REQ", "4711", ""}),
            std::string(kBody2) + "\r\nPhoneNumber=4711\r\n");
}

TEST_F(BulkQueueTest, JobExpandsIntoOneFilePerRecipientAndBodyThenGoes) {
  WriteFile(Job() + "M1.REQ", kBody1);
  // Since M2 is missing, M3 is never read and each recipient gets only a "1" file.
  WriteFile(Job() + "M3.REQ", "[SMS]\r\nData=three\r\n");  // no M2: ends the bodies at M1
  WriteFile(Job() + "R0000001.BLK", "X@@CTR@@.REQ=4711;fast\r\nY@@CTR@@.REQ= 4712\r\n"
                                    "bad line\r\n../Z@@CTR@@.REQ=4713\n");
  uint32_t gauge = GetStatistic(kStatSmsQSize);

  EXPECT_EQ(ProcessBulkJob(Job(), At(10, 0)), BulkJobResult::Finished);
  EXPECT_FALSE(Exists(Job()));
  auto queues = OutputQueues();
  ASSERT_EQ(queues.size(), 1u);
  EXPECT_EQ(List(queues[0]), (std::vector<std::string>{"X1.REQ", "Y1.REQ"}));
  EXPECT_EQ(ReadFile(queues[0] + "X1.REQ"),
            std::string(kBody1) + "PhoneNumber=4711\r\nSMSCRoute=fast\r\n");
  EXPECT_EQ(ReadFile(queues[0] + "Y1.REQ"), std::string(kBody1) + "PhoneNumber=4712\r\n");
  // The queue-size gauge rises once per published file, here two.
  EXPECT_EQ(GetStatistic(kStatSmsQSize), gauge + 2);
  EXPECT_FALSE(Exists(Path("Q/Z1.REQ")));
  EXPECT_FALSE(Exists(Path("Z1.REQ")));
}

TEST_F(BulkQueueTest, EachListGetsItsOwnQueueAndEveryBodyItsFile) {
  WriteFile(Job() + "M1.REQ", kBody1);
  WriteFile(Job() + "M2.REQ", kBody2);
  WriteFile(Job() + "R0000001.BLK", "X@@CTR@@.REQ=4711;fast\r\n");
  WriteFile(Job() + "R0000002.BLK", "W@@CTR@@.REQ=4799\r\n");

  EXPECT_EQ(ProcessBulkJob(Job(), At(10, 0)), BulkJobResult::Finished);
  auto queues = OutputQueues();
  ASSERT_EQ(queues.size(), 2u);
  // Output queue names come from unique ids, so the list behind each queue is found by its
  // content, not by order.
  std::string first = Exists(queues[0] + "X1.REQ") ? queues[0] : queues[1];
  std::string second = first == queues[0] ? queues[1] : queues[0];
  EXPECT_EQ(List(first), (std::vector<std::string>{"X1.REQ", "X2.REQ"}));
  EXPECT_EQ(ReadFile(first + "X2.REQ"),
            std::string(kBody2) + "\r\nPhoneNumber=4711\r\nSMSCRoute=fast\r\n");
  EXPECT_EQ(List(second), (std::vector<std::string>{"W1.REQ", "W2.REQ"}));
}

TEST_F(BulkQueueTest, JobBeingWrittenIsNotTouched) {
  WriteFile(Job() + "M1.REQ", kBody1);
  WriteFile(Job() + "R0000001.BLK", "X.REQ=4711\r\n");
  plat::LockFile writer;
  ASSERT_TRUE(writer.Acquire(Job() + "BUILD.LCK"));

  // While the writer holds BUILD.LCK, the job is refused before the claim, so no LOCK.LCK is
  // created and no queue is made.
  EXPECT_EQ(ProcessBulkJob(Job(), At(10, 0)), BulkJobResult::Busy);
  EXPECT_TRUE(Exists(Job() + "R0000001.BLK"));
  EXPECT_FALSE(Exists(Job() + "LOCK.LCK"));
  EXPECT_TRUE(OutputQueues().empty());

  // After the writer deletes and releases the lock, the next call expands and finishes the job.
  writer.Remove();
  EXPECT_EQ(ProcessBulkJob(Job(), At(10, 0)), BulkJobResult::Finished);
  EXPECT_EQ(OutputQueues().size(), 1u);
}

TEST_F(BulkQueueTest, LeftoverLocksOfACrashAreTakenOver) {
  WriteFile(Job() + "M1.REQ", kBody1);
  WriteFile(Job() + "R0000001.BLK", "X.REQ=4711\r\n");
  // Unheld empty lock files stand in for what a crashed writer and a crashed bulk thread leave
  // behind.
  WriteFile(Job() + "BUILD.LCK", "");
  WriteFile(Job() + "LOCK.LCK", "");
  EXPECT_EQ(ProcessBulkJob(Job(), At(10, 0)), BulkJobResult::Finished);
  EXPECT_FALSE(Exists(Job()));
}

TEST_F(BulkQueueTest, JobClaimedByAnotherThreadIsLeft) {
  WriteFile(Job() + "M1.REQ", kBody1);
  WriteFile(Job() + "R0000001.BLK", "X.REQ=4711\r\n");
  plat::LockFile other;
  ASSERT_TRUE(other.Acquire(Job() + "LOCK.LCK"));
  EXPECT_EQ(ProcessBulkJob(Job(), At(10, 0)), BulkJobResult::Busy);
  EXPECT_TRUE(Exists(Job() + "R0000001.BLK"));
}

TEST_F(BulkQueueTest, DelayedJobWaitsForItsMinute) {
  WriteFile(Job() + "M1.REQ", kBody1);
  WriteFile(Job() + "R0000001.BLK", "X.REQ=4711\r\n");
  WriteFile(Job() + "QDelay-203005101030.FLG", "");

  // One minute early the job is Waiting and its flag stays; at 10:30 the equal minute counts as
  // reached.
  EXPECT_EQ(ProcessBulkJob(Job(), At(10, 29)), BulkJobResult::Waiting);
  EXPECT_TRUE(Exists(Job() + "QDelay-203005101030.FLG"));
  EXPECT_FALSE(Exists(Job() + "LOCK.LCK"));  // not even claimed
  EXPECT_TRUE(OutputQueues().empty());

  EXPECT_EQ(ProcessBulkJob(Job(), At(10, 30)), BulkJobResult::Finished);
  EXPECT_EQ(OutputQueues().size(), 1u);
}

TEST_F(BulkQueueTest, JobWithoutBodiesIsDropped) {
  WriteFile(Job() + "R0000001.BLK", "X.REQ=4711\r\n");
  EXPECT_EQ(ProcessBulkJob(Job(), At(10, 0)), BulkJobResult::Finished);
  EXPECT_FALSE(Exists(Job()));
  EXPECT_TRUE(OutputQueues().empty());
  // A job directory that does not exist has no recipient list, so the result is Idle.
  EXPECT_EQ(ProcessBulkJob(Job("EMPTY"), At(10, 0)), BulkJobResult::Idle);
}

// With MaxQDirEntries 4 a list's queue must fall below 2 files before the
// next list is expanded.
TEST_F(BulkQueueTest, NextListWaitsUntilTheLastQueueDrains) {
  GlobalSettings settings;
  // With a setting of 4 the pace limit is max(4/2, 2) = 2 files, so the first list's three files
  // block the second list.
  settings.MaxQDirEntries = 4;
  SetSettings(settings);
  WriteFile(Job() + "M1.REQ", kBody1);
  WriteFile(Job() + "R0000001.BLK", "A.REQ=1\r\nB.REQ=2\r\nC.REQ=3\r\n");
  WriteFile(Job() + "R0000002.BLK", "D.REQ=4\r\n");

  BulkJobResult result = BulkJobResult::Idle;
  std::thread bulk([&] { result = ProcessBulkJob(Job(), At(10, 0)); });
  std::string first;
  // The poll waits up to 600 × 20 ms, about 12 seconds, for the first queue to hold all three
  // files.
  for (int i = 0; i < 600 && first.empty(); ++i) {
    auto queues = OutputQueues();
    if (!queues.empty() && List(queues[0]).size() == 3) first = queues[0];
    else plat::SleepMs(20);
  }
  ASSERT_FALSE(first.empty());
  // Sleeping longer than the 1000 ms pace interval shows the thread is still waiting and has not
  // touched R0000002.BLK.
  plat::SleepMs(1500);  // a pacing turn or more
  EXPECT_TRUE(Exists(Job() + "R0000002.BLK"));
  EXPECT_EQ(OutputQueues().size(), 1u);

  // The connection threads take two files: one left is below the pace.
  ASSERT_TRUE(plat::RemoveFile(first + "A.REQ"));
  ASSERT_TRUE(plat::RemoveFile(first + "B.REQ"));
  // With one file left (1 < 2) the wait ends, the second list expands into its own queue, and the
  // thread returns.
  bulk.join();
  EXPECT_EQ(result, BulkJobResult::Finished);
  EXPECT_EQ(OutputQueues().size(), 2u);
}

}  // namespace
}  // namespace gw
