// The age of dated log files by the counter files' calendar.
#include "common/runtime/log_retention.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(LogFileAgeTest, AgesCountDaysAcrossYears) {
  struct Case {
    int y, m, d, ty, tm, td;
    int64_t age;
  } cases[] = {
      {2023, 6, 1, 2023, 6, 1, 0},     {2023, 12, 31, 2024, 1, 1, 1},
      {2024, 2, 28, 2024, 3, 1, 2},    {2023, 2, 28, 2023, 3, 1, 1},
      {2021, 12, 31, 2024, 1, 1, 731}, {2024, 0, 5, 2024, 1, 5, 0},  // month 0 is January
      {2024, 13, 1, 2024, 1, 1, -1},   {2024, 1, 0, 2024, 1, 1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogFileAgeDays(c.y, c.m, c.d, c.ty, c.tm, c.td), c.age)
        << c.y << "-" << c.m << "-" << c.d;
  }
}

}  // namespace
}  // namespace common
