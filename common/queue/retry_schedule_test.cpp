// The retry arithmetic both programs share, with the setting lookup each
// program passes.
#include "common/queue/retry_schedule.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/thread.h"

namespace common {
namespace {

TEST(RetryWaitSeconds, FollowsDelayMultiplierFreeAttemptsAndCap) {
  struct Case {
    int64_t n, d, m, a, x, wait;
  } cases[] = {
      // Defaults: the second attempt at once, then 30, 60, 90 ...
      {1, 30, 1, 2, 0, 0},    {2, 30, 1, 2, 0, 30},  {3, 30, 1, 2, 0, 60},
      {10, 30, 1, 2, 0, 270},
      // A multiplier of 0 keeps the delay constant.
      {2, 45, 0, 2, 0, 45},   {9, 45, 0, 2, 0, 45},  {1, 45, 0, 2, 0, 0},
      // RetryDelayMax caps from the sixth failure on.
      {5, 30, 1, 2, 120, 120}, {6, 30, 1, 2, 120, 120}, {4, 30, 1, 2, 120, 90},
      // RetryDelayAfterAttempts 0 behaves like 1: every failure waits.
      {1, 30, 1, 0, 0, 30},   {1, 30, 1, 1, 0, 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryWaitSeconds(c.n, c.d, c.m, c.a, c.x), c.wait)
        << "n=" << c.n << " d=" << c.d << " m=" << c.m << " a=" << c.a << " x=" << c.x;
  }
}

TEST(ParseTimestamp, FourteenDigitsOrTheYear2000) {
  EXPECT_EQ(ParseTimestamp("20241231235958"), (QueueTime{2024, 12, 31, 23, 59, 58}));
  EXPECT_EQ(ParseTimestamp("20241231235958 and more"), (QueueTime{2024, 12, 31, 23, 59, 58}));
  for (const char* bad : {"2024123", "", "2024123123595x", "2024-12-31 23:5"}) {
    EXPECT_EQ(ParseTimestamp(bad), (QueueTime{2000, 1, 1, 0, 0, 0})) << bad;
  }
  EXPECT_EQ(FormatTimestamp({2024, 1, 2, 3, 4, 5}), "20240102030405");
  EXPECT_EQ(GetTimeStampNow().size(), 14u);
  QueueTime t{2024, 6, 30, 12, 0, 1};
  EXPECT_EQ(QueueTimeFromEpoch(QueueTimeToEpoch(t)), t);
}

// The relay's cases: a lookup over a plain table stands for its [QUIB]
// then [ORVIK] reader.
RetrySettingLookup Table(std::map<std::string, std::string> values) {
  return [values](std::string_view key) {
    auto it = values.find(std::string(key));
    return it == values.end() ? std::string() : it->second;
  };
}

TEST(IsRetryDue, DefaultsAndTheCap) {
  int64_t now = plat::NowEpochSeconds();
  // Failed twice: due 30 s after the last attempt.
  EXPECT_FALSE(IsRetryDue(2, QueueTimeFromEpoch(now - 25), Table({})));
  EXPECT_TRUE(IsRetryDue(2, QueueTimeFromEpoch(now - 31), Table({})));
  // RetryDelayMax 45: the fourth waits 45 s, not 90.
  EXPECT_TRUE(IsRetryDue(4, QueueTimeFromEpoch(now - 46), Table({{"RetryDelayMax", "45"}})));
  EXPECT_FALSE(IsRetryDue(4, QueueTimeFromEpoch(now - 46), Table({})));
  // 1441 minutes is past the default age; 1439 is not.
  EXPECT_TRUE(IsPastRetryMaxAgeSince(now - 1441 * 60, Table({})));
  EXPECT_FALSE(IsPastRetryMaxAgeSince(now - 1439 * 60, Table({})));
  EXPECT_TRUE(IsPastRetryMaxAgeSince(now - 121, Table({{"RetryMaxAge", "2"}})));
}

TEST(GetInitialRetryTime, ShortScheduleAndItsBound) {
  struct Case {
    uint32_t starts;
    const char* max;
    int64_t wait;
  } cases[] = {{0, "", 0},     {1, "", 20},   {2, "", 40},      {15, "", 300}, {40, "", 300},
               {3, "45", 45},  {1, "45", 20}, {40, "0", 800}};  // 0: no bound
  for (const Case& c : cases) {
    auto lookup = c.max[0] ? Table({{"InitRetryDelayMax", c.max}}) : Table({});
    int64_t before = plat::NowEpochSeconds();
    int64_t at = GetInitialRetryTime(c.starts, lookup);
    EXPECT_GE(at, before + c.wait) << c.starts << " " << c.max;
    EXPECT_LE(at, plat::NowEpochSeconds() + c.wait) << c.starts << " " << c.max;
  }
}

}  // namespace
}  // namespace common
