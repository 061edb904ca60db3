/*
 * Tests that LoadGlobalSettings turns INI text into the expected record. The cases cover defaults
 * with no files, zero replacements and range fallbacks of numbers, hex data coding schemes, the
 * MessageIDPrefix path check and SHARED.INI priority, and text, flag and SMIL duration rows. Each
 * test gets its own temporary directory, named by process id and test name, and ZINT_DATA_DIR and
 * pradlo's ORVIK.INI and QUIB.INI names point into it. Write replaces a whole file with a single
 * section, so each looped case sees only its own keys, and Load reads a fresh record every time.
 */
#include "gateway/core/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("gw-settings-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Cleared first so files left by an earlier run with the same process id and test name cannot
    // leak into this one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Only ORVIK.INI and QUIB.INI get explicit names below; the SHARED.INI written by the
    // MessageIDPrefix test goes into this same directory.
    setenv("ZINT_DATA_DIR", dir_.c_str(), 1);
    pradlo::SMSIniSetFilename((dir_ / "ORVIK.INI").string());
    pradlo::QuibIniSetFilename((dir_ / "QUIB.INI").string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const char* file, const std::string& section, const std::string& lines) {
    // The stream is a temporary, so the file is closed with all its bytes at the end of this
    // statement, before any Load.
    std::ofstream(dir_ / file, std::ios::binary) << "[" << section << "]\r\n" << lines;
  }
  GlobalSettings Load() {
    GlobalSettings settings;
    LoadGlobalSettings(settings);
    return settings;
  }

  fs::path dir_;
};

TEST_F(SettingsTest, MissingFilesGiveTheDefaults) {
  GlobalSettings s = Load();
  EXPECT_FALSE(s.Debug);
  EXPECT_TRUE(s.SeparateUserQueues);
  EXPECT_TRUE(s.EnableReceiptProcessing);
  EXPECT_EQ(s.MaxQDirEntries, 10000u);
  EXPECT_EQ(s.DebugMaxSizeBytes, 512ull * 1048576);
  EXPECT_EQ(s.DefaultMsgLimitPerDay, kNoLimit);
  EXPECT_EQ(s.UserQueueThreshold, 10u);
  EXPECT_EQ(s.MaxRingToneFragmentCount, 6u);
  EXPECT_EQ(s.IPModemMaxBytes, 1u);
  EXPECT_EQ(s.ModemMaxBytesPerSend, 16u);
  EXPECT_EQ(s.TwoWaySMSThreadCount, 1u);
  EXPECT_EQ(s.BinaryDCS, 0xF5);
  EXPECT_EQ(s.LongTextDCS, 0);
  EXPECT_EQ(s.WebPort, 0);
  EXPECT_EQ(s.EMailAutoSmilParDurText, "<par dur=\"3s\">");
  EXPECT_EQ(s.EMailAutoSmilParDurVideo, "<par dur=\"11s\">");
}

struct NumberCase {
  const char* line;
  std::function<uint64_t(const GlobalSettings&)> get;
  uint64_t expected;
};

// Each case rewrites ORVIK.INI with one line, leaving every other key at its default. get picks
// the member under test, widened to 64 bits so it also fits DebugMaxSizeBytes.
TEST_F(SettingsTest, NumbersZeroReplacementsAndRanges) {
  auto max_q = [](const GlobalSettings& s) { return uint64_t{s.MaxQDirEntries}; };
  auto per_day = [](const GlobalSettings& s) { return uint64_t{s.DefaultMsgLimitPerDay}; };
  auto web_port = [](const GlobalSettings& s) { return uint64_t{s.WebPort}; };
  auto debug_bytes = [](const GlobalSettings& s) { return s.DebugMaxSizeBytes; };
  // Zero maps to each key's replacement: 1000000 for MaxQDirEntries and kNoLimit for the quota.
  // Negative, non-numeric or over-32-bit text gives the default instead, and 70000 is above a
  // port's 65535 so WebPort stays 0.
  const NumberCase cases[] = {
      {"MaxQDirEntries=0", max_q, 1000000},
      {"MaxQDirEntries=-5", max_q, 10000},          // negative: the default
      {"MaxQDirEntries=250", max_q, 250},
      {"MaxQDirEntries=abc", max_q, 10000},         // not a number: the default
      {"MaxQDirEntries=99999999999", max_q, 10000}, // past 32 bits: the default
      {"DefaultMsgLimitPerDay=0", per_day, kNoLimit},
      {"DefaultMsgLimitPerDay=", per_day, kNoLimit},
      {"DefaultMsgLimitPerDay=-1", per_day, kNoLimit},
      {"DefaultMsgLimitPerDay=25", per_day, 25},
      {"WebPort=8080", web_port, 8080},
      {"WebPort=70000", web_port, 0},
      {"DebugMaxSize=0", debug_bytes, 0},
      {"DebugMaxSize=4096", debug_bytes, 4096ull * 1048576},  // beyond 32 bits
      {"DebugMaxSize=5000", debug_bytes, 5000ull * 1048576},
  };
  for (const NumberCase& c : cases) {
    Write("ORVIK.INI", "ORVIK", std::string(c.line) + "\r\n");
    EXPECT_EQ(c.get(Load()), c.expected) << c.line;
  }
}

TEST_F(SettingsTest, DataCodingSchemesAreHexBytes) {
  struct Case {
    const char* value;
    uint8_t binary;     // BinaryDCS
    uint8_t long_text;  // LongTextDCS
  };
  // Values are read as hex from the start and stop at the first non-hex character, so "4X" gives
  // 4. With no hex digit at all, each key keeps its own default, 0xF5 or 0.
  const Case cases[] = {
      {"4", 4, 4},   {"F", 15, 15},     {"f5", 0xF5, 0xF5}, {"04", 4, 4},
      {"4X", 4, 4},  {"X", 0xF5, 0},    {"", 0xF5, 0},
  };
  for (const Case& c : cases) {
    Write("ORVIK.INI", "ORVIK",
          std::string("BinaryDCS=") + c.value + "\r\nLongTextDCS=" + c.value + "\r\n");
    GlobalSettings s = Load();
    EXPECT_EQ(s.BinaryDCS, c.binary) << c.value;
    EXPECT_EQ(s.LongTextDCS, c.long_text) << c.value;
  }
}

TEST_F(SettingsTest, MessageIdPrefixRefusesPathsAndPrefersSharedVolume) {
  const std::pair<const char*, const char*> cases[] = {
      {"GW1-", "GW1-"}, {"a/b", ""}, {"a\\b", ""}, {"..", ""}, {"x..y", ""},
  };
  for (const auto& [value, expected] : cases) {
    Write("ORVIK.INI", "ORVIK", std::string("MessageIDPrefix=") + value + "\r\n");
    EXPECT_EQ(Load().MessageIDPrefix, expected) << value;
  }
  // SHARED.INI wins over the last ORVIK.INI value, "x..y", which on its own would have given the
  // empty default.
  Write("SHARED.INI", "SharedVolume", "MessageIDPrefix=SV-\r\n");
  EXPECT_EQ(Load().MessageIDPrefix, "SV-");
}

TEST_F(SettingsTest, TextsFlagsAndSmilDurations) {
  // The 600-character SMSAccountingURL is over the table's 499-character limit.
  Write("ORVIK.INI", "ORVIK",
        "Debug=Yes\r\nSeparateUserQueues=No\r\nIPAddress=127.0.0.1\r\n"
        "SMSAccountingURL=" + std::string(600, 'u') + "\r\n");
  // EMailAutoSmilParDur is not a key of the table, so the text duration stays 3s apart from the
  // row that is set. The 120-digit video duration is refused and keeps 11s, and the header's
  // literal \r\n escapes become CR and LF.
  Write("QUIB.INI", "QUIB",
        "EMailAutoSmilParDur=7s\r\nEMailAutoSmilParDurImage=2s\r\n"
        "EMailAutoSmilParDurVideo=" + std::string(120, '9') + "\r\n"
        "EMailAutoSmilHeader=<smil>\\r\\n<head>\r\n");
  GlobalSettings s = Load();
  EXPECT_TRUE(s.Debug);
  EXPECT_FALSE(s.SeparateUserQueues);
  EXPECT_EQ(s.IPAddress, "127.0.0.1");
  EXPECT_EQ(s.SMSAccountingURL, "");  // too long: the default, not a cut URL
  EXPECT_EQ(s.EMailAutoSmilParDurText, "<par dur=\"7s\">");
  EXPECT_EQ(s.EMailAutoSmilParDurImage, "<par dur=\"2s\">");
  EXPECT_EQ(s.EMailAutoSmilParDurVideo, "<par dur=\"11s\">");
  EXPECT_EQ(s.EMailAutoSmilHeader, "<smil>\r\n<head>");
}

}  // namespace
}  // namespace gw
