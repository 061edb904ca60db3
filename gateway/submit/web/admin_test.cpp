// The administration area's pure parts: the counter windows of the status
// pages.
#include <gtest/gtest.h>

#include "common/queue/day_counter.h"
#include "gateway/submit/web/admin_counters.h"
#include "platform/file.h"
#include "platform/test_support.h"

namespace gw {
namespace {

// Day counter files of two years with a value a day: day-of-year * 10 in
// the current year, day-of-year in the previous one.
class CounterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(2025, 1);
    Write(2024, 1);  // a leap year by the counters' rule: 366 days
  }
  void Write(int year, uint32_t scale) {
    common::DayCounterPage page{};
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint32_t>(i + 1) * scale;
    const auto bytes = common::EncodeDayCounterPage(page);
    ASSERT_TRUE(plat::WriteWholeFileAtomic(Path(year), std::string(bytes.begin(), bytes.end())));
  }
  std::string Path(int year) const { return dir_.path() + "K-" + std::to_string(year) + ".CTR"; }

  plat::test::ScratchDir dir_;
};

uint32_t SumDays(int from, int to) {
  uint32_t sum = 0;
  for (int d = from; d <= to; ++d) sum += static_cast<uint32_t>(d);
  return sum;
}

TEST_F(CounterWindowTest, TotalsReachIntoThePreviousYear) {
  auto file = [this](int year) { return Path(year); };
  struct Case {
    int year, month, day;
    uint32_t today, days7, days30;
  };
  const Case cases[] = {
      {2025, 3, 1, 60, SumDays(54, 60), SumDays(31, 60)},
      {2025, 1, 3, 3, SumDays(1, 3) + SumDays(363, 366), SumDays(1, 3) + SumDays(340, 366)},
      // 20 January: 22 to 31 December come from the previous year's file.
      {2025, 1, 20, 20, SumDays(14, 20), SumDays(1, 20) + SumDays(357, 366)},
      {2025, 13, 1, 0, 0, 0},  // no such month
  };
  for (const Case& c : cases) {
    const CounterTotals t = ReadCounterTotals(file, c.year, c.month, c.day);
    EXPECT_EQ(t.today, c.today) << c.month << "/" << c.day;
    EXPECT_EQ(t.days7, c.days7) << c.month << "/" << c.day;
    EXPECT_EQ(t.days30, c.days30) << c.month << "/" << c.day;
  }
  // A missing file counts as zeros.
  EXPECT_EQ(ReadCounterTotals(file, 2030, 1, 1).days30, 0u);
}

}  // namespace
}  // namespace gw
