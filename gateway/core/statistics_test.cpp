/*
 * Tests the statistics counters by driving AddStatistic, SubtractStatistic, AddLinkStatistic and
 * the flush/close calls, then reading the counter files back from disk. ServicesTest supplies the
 * scratch data directory and the file helpers Path, ReadFile and WriteFile. Each test calls
 * InitStatistics first, except the file-name test, and must flush or close before reading a file,
 * because counts stay in memory until then.
 */
#include "gateway/core/statistics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/queue/day_counter.h"
#include "gateway/core/services_test_env.h"
#include "platform/thread.h"

namespace gw {
namespace {

using test::ServicesTest;

class StatisticsTest : public ServicesTest {
 protected:
  // Today's counter in a counter file on disk.
  uint32_t TodayIn(const std::string& path, bool gauge = false) {
    // The file must have the full counter-file size before it is decoded; a short or missing file
    // fails here, with its path in the message.
    std::string data = ReadFile(path);
    EXPECT_EQ(data.size(), common::kDayCounterFileSize) << path;
    common::DayCounterPage page;
    common::DecodeDayCounterPage(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                 page);
    plat::LocalTime now = plat::GetLocalTime();
    // A gauge keeps its value in slot 0; a traffic kind uses the slot for today's local date.
    return page[gauge ? 0 : common::CounterSlot(now.year, now.month, now.day)];
  }
  // Yearly traffic files live under STATS/, named for the current local year.
  std::string YearFile(const std::string& name) {
    return Path("STATS/" + common::DayCounterFileName(name, plat::GetLocalTime().year));
  }
};

TEST_F(StatisticsTest, GaugesStartAtZeroAndCountsReachTodaysSlot) {
  // Fills a gauge file with non-zero bytes so the test can show that InitStatistics replaces it
  // with zeros.
  WriteFile(Path("STATS/SMSQSIZE.CTR"), std::string(1464, '\x07'));
  InitStatistics();
  for (const char* gauge : {"SMSQSIZE.CTR", "SMSINQSIZE.CTR", "SMSRCPTQSIZE.CTR"}) {
    EXPECT_EQ(ReadFile(Path(std::string("STATS/") + gauge)), std::string(1464, '\0')) << gauge;
  }
  AddStatistic(kStatSmsSent, 3);
  AddStatistic(kStatSmsSent, 4);
  AddStatistic(kStatSmsQSize, 3);
  // 3 - 5 would go below zero, so the gauge stops at 0; SmsInQSize below gives 9 - 2 = 7, and
  // SmsSent gives 3 + 4 = 7.
  SubtractStatistic(kStatSmsQSize, 5);  // stops at 0
  AddStatistic(kStatSmsInQSize, 9);
  SubtractStatistic(kStatSmsInQSize, 2);
  AddStatistic(42, 1);  // unknown kind: ignored
  EXPECT_EQ(GetStatistic(kStatSmsSent), 7u);
  EXPECT_EQ(GetStatistic(kStatSmsQSize), 0u);
  FlushStatistics();
  EXPECT_EQ(TodayIn(YearFile("SMSSENT")), 7u);
  // Reads the gauge file with gauge = true, so slot 0 is read.
  EXPECT_EQ(TodayIn(Path("STATS/SMSINQSIZE.CTR"), true), 7u);
}

TEST_F(StatisticsTest, ShortCounterFileIsResetToZeros) {
  WriteFile(YearFile("SMSFAILED"), std::string(100, '\x05'));
  InitStatistics();
  AddStatistic(kStatSmsFailed, 1);
  CloseStatistics();
  std::string data = ReadFile(YearFile("SMSFAILED"));
  ASSERT_EQ(data.size(), 1464u);
  EXPECT_EQ(TodayIn(YearFile("SMSFAILED")), 1u);
  // The 100-byte file was shorter than a counter file, so it was reset: the only non-zero byte
  // left is the count of 1.
  EXPECT_EQ(data.find_first_not_of('\0'), data.find('\x01'));  // nothing else survived
}

TEST_F(StatisticsTest, ConcurrentCountsAreNotLost) {
  InitStatistics();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        AddStatistic(kStatSmsSubmit, 1);
        AddLinkStatistic("SMPP - host:2775", 1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  FlushStatistics();
  // 8 threads × 1000 updates = 8000, for the kind counter and the connection counter alike.
  EXPECT_EQ(TodayIn(YearFile("SMSSUBMIT")), 8000u);
  EXPECT_EQ(TodayIn(GetLinkCounterFileName("SMPP - host:2775")), 8000u);
}

TEST_F(StatisticsTest, ConnectionCounterFileNameHasDashesForSeparators) {
  std::string name = GetLinkCounterFileName("SMPP - 10.0.0.1:2775/x");
  EXPECT_EQ(name, Path(common::DayCounterFileName("SMPP - 10.0.0.1-2775-x",
                                                  plat::GetLocalTime().year)));
  // Writes a 4-byte file in place of the connection counter; after adding 2 and closing, today's
  // slot reads 2.
  WriteFile(name, std::string("\x00\x00\x00\x00", 4));  // short: the bytes there are kept
  AddLinkStatistic("SMPP - 10.0.0.1:2775/x", 2);
  CloseStatistics();
  EXPECT_EQ(TodayIn(name), 2u);
}

}  // namespace
}  // namespace gw
