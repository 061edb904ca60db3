/*
 * Tests the counter calendar, the page image and file names, then opens real files through
 * DayCounterFile in a fixture. The fixture gives each process its own file in the temporary
 * directory and removes it before and after each test. The file tests write raw bytes, open them
 * with each ShortFile choice and read the file back to see exactly what reached the disk.
 */
#include "common/queue/day_counter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace common {
namespace {

namespace fs = std::filesystem;

TEST(DayCounterTest, SlotsFollowTheFilesCalendar) {
  struct Case {
    int year, month, day, slot;
  } cases[] = {
      {2024, 1, 1, 0},    {2023, 12, 31, 364}, {2024, 12, 31, 365}, {2024, 2, 29, 59},
      {2024, 3, 1, 60},   {2023, 3, 1, 59},    {2100, 3, 1, 60},    // no century rule
      {2024, 13, 1, -1},  {2024, 0, 1, -1},    {2024, 1, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CounterSlot(c.year, c.month, c.day), c.slot)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(DayCounterTest, PageImageIsLittleEndianAndShortImagesReadAsZeros) {
  DayCounterPage page{};
  // The first slot checks byte order, and the last slot fills bytes 1460 to 1463.
  page[0] = 0x01020304;
  page[365] = 0xFFFFFFFF;
  auto image = EncodeDayCounterPage(page);
  ASSERT_EQ(image.size(), 1464u);
  EXPECT_EQ(image[0], 0x04);
  EXPECT_EQ(image[3], 0x01);
  EXPECT_EQ(image[1463], 0xFF);

  DayCounterPage back;
  EXPECT_TRUE(DecodeDayCounterPage(image.data(), image.size(), back));
  EXPECT_EQ(back, page);
  // Six bytes decode one counter. The remaining two bytes are dropped, every later counter is
  // zero, and the result is false.
  EXPECT_FALSE(DecodeDayCounterPage(image.data(), 6, back));  // one counter and a half
  EXPECT_EQ(back[0], 0x01020304u);
  EXPECT_EQ(back[1], 0u);
  EXPECT_EQ(back[365], 0u);
}

TEST(DayCounterTest, FileNamesTurnSeparatorsIntoDashes) {
  EXPECT_EQ(DayCounterFileName("SMSSENT", 2024), "SMSSENT-2024.CTR");
  EXPECT_EQ(CounterNameForFile("SMPP - host:2775/a\\b"), "SMPP - host-2775-a-b");
}

class DayCounterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (fs::temp_directory_path() / ("day-counter-" + std::to_string(getpid()))).string();
    fs::remove(path_);
  }
  void TearDown() override { fs::remove(path_); }
  std::string Contents() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string path_;
};

TEST_F(DayCounterFileTest, ShortFileIsResetOrKeptAsAsked) {
  // Five bytes: counter 0 holds 5, plus one stray byte.
  std::ofstream(path_, std::ios::binary) << std::string("\x05\x00\x00\x00\x07", 5);
  {
    DayCounterFile keep;
    // This object goes out of scope before the Reset open below, so it is closed first.
    ASSERT_TRUE(keep.Open(path_, DayCounterFile::ShortFile::Keep));
    EXPECT_EQ(keep.Get(0), 5u);
    EXPECT_EQ(Contents().size(), 5u);  // nothing written
  }
  DayCounterFile reset;
  ASSERT_TRUE(reset.Open(path_, DayCounterFile::ShortFile::Reset));
  EXPECT_EQ(reset.Get(0), 0u);
  // Reset grows the five-byte file to a full page of zeros.
  EXPECT_EQ(Contents(), std::string(1464, '\0'));
}

TEST_F(DayCounterFileTest, UpdatesReachTheFileOnlyWhenFlushed) {
  DayCounterFile file;
  ASSERT_TRUE(file.Open(path_, DayCounterFile::ShortFile::Reset));
  file.Add(59, 3);
  file.Subtract(59, 5);  // stops at 0
  file.Add(60, 0x102);
  EXPECT_TRUE(file.changed());
  // Before the flush, the file still holds the zero page written by the Reset open.
  EXPECT_EQ(Contents()[60 * 4], '\0');
  ASSERT_TRUE(file.FlushIfChanged());
  EXPECT_FALSE(file.changed());
  std::string image = Contents();
  ASSERT_EQ(image.size(), 1464u);
  // Slot 59 was clamped to 0, and slot 60 holds 0x102 as bytes 02 01 00 00.
  EXPECT_EQ(image.substr(59 * 4, 8), std::string("\0\0\0\0\x02\x01\0\0", 8));
}

}  // namespace
}  // namespace common
