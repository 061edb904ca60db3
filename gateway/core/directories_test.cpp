/*
 * Tests the directory rules with a fresh data directory for each test; settings, ORVIK.INI keys
 * and the queue gauges are changed step by step inside each test. Expected paths are built with
 * the fixture's Path helper. The clock is read live, so the delay and batch cases use times two
 * minutes away from now, or a tolerance.
 */
#include "gateway/core/directories.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gateway/core/services_test_env.h"
#include "gateway/core/statistics.h"
#include "platform/thread.h"

namespace gw {
namespace {

using test::ServicesTest;

class DirectoriesTest : public ServicesTest {};

// Goes through local time so the fields match what GetQueueDirectory compares against
// plat::GetLocalTime.
SendTime SendTimeAt(int64_t epoch_seconds) {
  plat::LocalTime t = plat::ToLocalTime(epoch_seconds);
  return SendTime{t.year, t.month, t.day, t.hour, t.minute};
}

TEST_F(DirectoriesTest, DelayedMessagesGoUnderDelayQByDateAndMinute) {
  // Two minutes ahead keeps the send time later than now even if the minute turns during the test.
  SendTime later = SendTimeAt(plat::NowEpochSeconds() + 120);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Q/DELAYQ/%04d%02d%02d/%02d%02d/", later.year,
                later.month, later.day, later.hour, later.minute);
  EXPECT_EQ(GetQueueDirectory({}, {}, 0, &later), Path(expected));
  EXPECT_TRUE(Exists(Path(expected)));

  SendTime past = SendTimeAt(plat::NowEpochSeconds() - 120);
  EXPECT_EQ(GetQueueDirectory({}, {}, 0, &past), Path("Q/"));
  SendTime none;
  EXPECT_EQ(GetQueueDirectory({}, {}, 0, &none), Path("Q/"));
}

TEST_F(DirectoriesTest, RouteAndSubQueueNamesBecomeOneSafeLevel) {
  EXPECT_EQ(GetQueueDirectory("SMPP - host:2775"), Path("Q/"));  // route queues off
  GlobalSettings settings;
  settings.UseRouteQueues = true;
  SetSettings(settings);
  EXPECT_EQ(GetQueueDirectory("SMPP - host:2775"), Path("Q/RT_-_SMPP - host-2775_-_/"));
  EXPECT_EQ(GetQueueDirectory({}, "MMSQ__a/b"), Path("Q/MMSQ__a-b/"));
  // A name made only of dots is refused as a level and its dots become "-", so ".." cannot climb
  // out of the queue root.
  EXPECT_EQ(GetQueueDirectory({}, ".."), Path("Q/--/"));
  EXPECT_EQ(GetQueueDirectory("r", "acct"), Path("Q/RT_-_r_-_acct/"));
}

TEST_F(DirectoriesTest, LargeQueuesAreSplitIntoBatches) {
  InitStatistics();
  EXPECT_EQ(GetQueueDirectory({}, {}, 23456), Path("Q/"));  // queue not above the limit
  // Once the gauge passes the limit, sequence 23456 takes batch 23456 / limit, printed as ###0002.
  AddStatistic(kStatSmsQSize, 10001);
  EXPECT_EQ(GetQueueDirectory({}, {}, 23456), Path("Q/###0002/"));
  EXPECT_EQ(GetQueueDirectory({}, "acct", 23456), Path("Q/acct/###0002/"));
  // A sequence below the limit gets no batch, however full the queue is.
  EXPECT_EQ(GetQueueDirectory({}, {}, 9999), Path("Q/"));
}

TEST_F(DirectoriesTest, ConfiguredDirectoriesGetASlashAndDefaultsAreCreated) {
  SetOrvik("ORVIK", "SmsInDir", Path("inbound"));
  SetOrvik("ORVIK", "UsersQDir", Path("uq"));
  EXPECT_EQ(GetSmsInDirectory(), Path("inbound/"));
  EXPECT_EQ(GetUserQueueDirectory("bob"), Path("uq/bob/Q/"));
  EXPECT_EQ(GetUsersDirectory("bob"), Path("USERS/bob/"));
  EXPECT_EQ(GetUsersDirectory("../x"), Path("USERS/..-x/"));
  EXPECT_EQ(GetUsersDirectory(".."), Path("USERS/--/"));

  EXPECT_EQ(GetMmsInDirectory(), Path("MMS-IN/"));
  EXPECT_EQ(GetBulkQueueDirectory(), Path("BULKQ/"));
  EXPECT_EQ(GetQuibDataDirectory(), Path("QUIBDATA/"));
  EXPECT_TRUE(Exists(Path("MMS-IN")) && Exists(Path("BULKQ")) && Exists(Path("QUIBDATA")));
}

TEST_F(DirectoriesTest, InboundBatchesStartAtTheTimeAndMoveOnEveryMaxEntries) {
  GlobalSettings settings;
  settings.MaxQDirEntries = 2;
  SetSettings(settings);
  InitStatistics();
  EXPECT_EQ(GetSmsInBatchDirectory(), Path("SMS-IN/"));  // inbound gauges at 0
  // The gauges together reach 2 + 1 = 3, which exceeds the limit of 2, so every later call gets a
  // batch.
  AddStatistic(kStatSmsInQSize, 2);
  AddStatistic(kStatSmsRcptQSize, 1);
  int64_t start = plat::NowEpochSeconds();
  std::vector<uint32_t> batches;
  for (int i = 0; i < 5; ++i) {
    std::string dir = GetSmsInBatchDirectory();
    // Nine extra characters: eight hex digits and the closing slash.
    ASSERT_EQ(dir.size(), Path("SMS-IN/").size() + 9) << dir;
    batches.push_back(std::strtoul(dir.substr(dir.size() - 9, 8).c_str(), nullptr, 16));
  }
  // Numbered from the time in seconds, one more after every two files.
  EXPECT_LE(std::abs(static_cast<int64_t>(batches[0]) - start), 100);
  EXPECT_EQ(batches[4], batches[0] + 2);
  // Each step moves on by at most one batch; five files with a limit of 2 span three batches.
  for (int i = 1; i < 5; ++i) EXPECT_LE(batches[i] - batches[i - 1], 1u);

  // The per-account batches only with EnableBulkSmsIn set explicitly.
  EXPECT_EQ(GetUserQueueBatchDirectory("bob"), Path("USERS/bob/Q/"));
  SetOrvik("ORVIK", "EnableBulkSmsIn", "Yes");
  EXPECT_EQ(GetUserQueueBatchDirectory("bob").size(), Path("USERS/bob/Q/").size() + 9);
}

}  // namespace
}  // namespace gw
