/*
 * Checks FormatExceptionRecord on its own, without a fault: the full record text for three dates,
 * and the cut-off when the buffer is small.
 */
#include "gateway/core/exception_log.h"

#include <gtest/gtest.h>

#include <string>

namespace gw {
namespace {

TEST(ExceptionLogTest, RecordNamesThreadAndLocalDate) {
  struct Case {
    int64_t local_seconds;
    const char* date_line;
  };
  // The expected lines show the leap day 2000-02-29 at 13:05, and the last second of 2024 printed
  // as 23:59, since seconds are not shown.
  const Case cases[] = {
      {0, "January 1, 1970 @ 00:00"},
      {951782400 + 13 * 3600 + 5 * 60, "February 29, 2000 @ 13:05"},  // leap day
      {1735689599, "December 31, 2024 @ 23:59"},
  };
  for (const Case& c : cases) {
    char buffer[512];
    size_t length = FormatExceptionRecord(buffer, sizeof buffer, 12, "ThreadScanAlerts", c.local_seconds);
    EXPECT_EQ(std::string(buffer, length),
              std::string("Exception occurred in thread #12\r\nThread Description:  ThreadScanAlerts\r\n") +
                  c.date_line + "\r\n-------\r\n");
  }
}

TEST(ExceptionLogTest, UnregisteredThreadAndSmallBuffer) {
  char buffer[512];
  size_t length = FormatExceptionRecord(buffer, sizeof buffer, 0, "", 0);
  EXPECT_EQ(std::string(buffer, length),
            "Exception occurred in thread #0\r\nThread Description:  \r\n"
            "January 1, 1970 @ 00:00\r\n-------\r\n");

  char small[16];
  length = FormatExceptionRecord(small, sizeof small, 0, "", 0);
  // Sixteen bytes hold fifteen characters plus the NUL, and the returned length counts only the
  // characters that were kept.
  EXPECT_EQ(length, 15u);
  EXPECT_EQ(std::string(small), "Exception occur");
}

}  // namespace
}  // namespace gw
