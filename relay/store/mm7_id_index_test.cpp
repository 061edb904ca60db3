// The monthly index of peers' message ids.
#include "relay/store/mm7_id_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"

namespace relay {
namespace {

class MM7IdIndexTest : public test::DataDirTest {
 protected:
  std::string Dir() { return GetVaspConfigDir() + "VASPOUT/"; }
};

// Noon of a day, local time.
int64_t Day(int year, int month, int day) {
  // Noon keeps the instant inside the named day even when a daylight-saving shift moves local time
  // by an hour, and tm_isdst = -1 lets mktime decide whether daylight time applies, so the month
  // the index reads from the local clock is the one asked for.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t));
}

TEST_F(MM7IdIndexTest, AnIdLivesThroughTheNextMonthOnly) {
  // The pair is added on 31 January 2024, so it goes to ID202401. On 31 January the lookup finds
  // it in this month's index and on 29 February (2024 is a leap year) in last month's. On 1 March
  // only March and February are looked at, and on 1 December 2023 only December and November.
  ASSERT_TRUE(AddMM7MessageIDTrackingAt("peer-1", "20240131/17/0A1B2C3D@relay.example", Day(2024, 1, 31)));
  EXPECT_TRUE(std::filesystem::exists(Dir() + "ID202401.D2A"));
  EXPECT_TRUE(std::filesystem::exists(Dir() + "ID202401.D2I"));
  struct Case {
    int64_t when;
    bool found;
  } cases[] = {{Day(2024, 1, 31), true}, {Day(2024, 2, 29), true}, {Day(2024, 3, 1), false}, {Day(2023, 12, 1), false}};
  for (const Case& c : cases) {
    // Seeded with a marker so a miss can be shown to leave out untouched.
    std::string out = "unchanged";
    EXPECT_EQ(FindMM7MessageIDTrackingAt("peer-1", out, c.when), c.found) << c.when;
    EXPECT_EQ(out, c.found ? "20240131/17/0A1B2C3D@relay.example" : "unchanged");
  }
  // December to January crosses the year.
  ASSERT_TRUE(AddMM7MessageIDTrackingAt("peer-2", "r2", Day(2024, 12, 31)));
  std::string out;
  // On 15 January 2025 last month's index is ID202412, so the lookup crosses the year.
  EXPECT_TRUE(FindMM7MessageIDTrackingAt("peer-2", out, Day(2025, 1, 15)));
  EXPECT_FALSE(FindMM7MessageIDTrackingAt("peer-3", out, Day(2025, 1, 15)));
}

TEST_F(MM7IdIndexTest, LongIdsAreRefusedNeverCut) {
  const std::string long_id(256, 'p');
  EXPECT_FALSE(AddMM7MessageIDTrackingAt(long_id, "r", Day(2024, 5, 1)));
  EXPECT_FALSE(AddMM7MessageIDTrackingAt("", "r", Day(2024, 5, 1)));
  ASSERT_TRUE(AddMM7MessageIDTrackingAt(std::string(255, 'p'), "r255", Day(2024, 5, 1)));
  std::string out;
  EXPECT_FALSE(FindMM7MessageIDTrackingAt(long_id, out, Day(2024, 5, 1)));
  // A 254-character prefix of the stored 255-character key misses, which shows the key is matched
  // whole.
  EXPECT_FALSE(FindMM7MessageIDTrackingAt(std::string(254, 'p'), out, Day(2024, 5, 1)));
  EXPECT_TRUE(FindMM7MessageIDTrackingAt(std::string(255, 'p'), out, Day(2024, 5, 1)));
  EXPECT_EQ(out, "r255");
}

TEST_F(MM7IdIndexTest, AnIndexThatCannotBeOpenedIsNeverReplaced) {
  std::filesystem::create_directories(Dir());
  std::ofstream(Dir() + "ID202406.D2A") << "not an index";
  // The .D2A holds no index, so the insert fails and must neither rewrite it nor create its .D2I.
  EXPECT_FALSE(AddMM7MessageIDTrackingAt("peer-1", "r", Day(2024, 6, 10)));
  std::ifstream in(Dir() + "ID202406.D2A");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "not an index");
  EXPECT_FALSE(std::filesystem::exists(Dir() + "ID202406.D2I"));
}

TEST_F(MM7IdIndexTest, TheFirstInsertOfAMonthRemovesMonthsBeforeLast) {
  std::filesystem::create_directories(Dir());
  for (const char* name : {"ID202401.D2A", "ID202401.D2I", "ID202402.D2A", "ID202402.D2I", "ID2024XX.D2A", "IDNOTE.TXT"}) {
    std::ofstream(Dir() + name) << "x";
  }
  // On 5 March the months before last are January and earlier, so January's pair goes and
  // February's stays. Names not of the form ID plus six digits are left whatever they hold.
  ASSERT_TRUE(AddMM7MessageIDTrackingAt("peer-1", "r", Day(2024, 3, 5)));
  EXPECT_FALSE(std::filesystem::exists(Dir() + "ID202401.D2A"));
  EXPECT_FALSE(std::filesystem::exists(Dir() + "ID202401.D2I"));
  for (const char* kept : {"ID202402.D2A", "ID202402.D2I", "ID2024XX.D2A", "IDNOTE.TXT", "ID202403.D2A"}) {
    EXPECT_TRUE(std::filesystem::exists(Dir() + kept)) << kept;
  }
}

}  // namespace
}  // namespace relay
