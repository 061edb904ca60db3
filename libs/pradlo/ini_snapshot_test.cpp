// Tests of IniGetSnapshot: the same values as key-by-key reads, and every
// change seen by the next snapshot.
#include "libs/pradlo/ini_snapshot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "libs/pradlo/pradlo.h"

namespace pradlo {
namespace {

namespace fs = std::filesystem;

class IniSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ini-snapshot-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl + "/";
    path_ = root_ + "ORVIK.INI";
    SMSIniSetFilename(path_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // In place, as an editor or a test script writes.
  void Write(const std::string& text) const {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }

  std::string root_;
  std::string path_;
};

TEST_F(IniSnapshotTest, ValuesAreThoseOfKeyReads) {
  Write(
      "[ORVIK]\r\nModem1=SMPP - 127.0.0.1:2775\r\n; Debug=Yes\r\n"
      "[SMPP - 127.0.0.1:2775]\r\n  RouteName = \"Mobiles\" \r\nroutename=second\r\n"
      "AllowedUserOnly=Yes\r\nAllowedUser1=bob\r\n[orvik]\r\nDebug=No\r\n");
  IniSnapshot ini = SMSIniGetSnapshot();
  struct Case {
    const char* section;
    const char* key;
  };
  for (const Case& c : {Case{"ORVIK", "Modem1"}, Case{"orvik", "MODEM1"}, Case{"ORVIK", "Debug"},
                        Case{"SMPP - 127.0.0.1:2775", "RouteName"},
                        Case{"smpp - 127.0.0.1:2775", "AllowedUser1"},
                        Case{"SMPP - 127.0.0.1:2775", "AllowedUser2"}, Case{"None", "Key"}}) {
    EXPECT_EQ(ini.GetString(c.section, c.key, "def"),
              SMSIniGetProfileString(c.section, c.key, "def"))
        << c.section << "/" << c.key;
  }
  EXPECT_EQ(ini.GetString("SMPP - 127.0.0.1:2775", "RouteName"), "Mobiles");
  EXPECT_EQ(ini.Find("ORVIK", "Debug"), nullptr);
  ASSERT_NE(ini.FindSection("SMPP - 127.0.0.1:2775"), nullptr);
  EXPECT_EQ(*ini.FindSection("SMPP - 127.0.0.1:2775"),
            IniGetSection(path_, "SMPP - 127.0.0.1:2775"));
  EXPECT_EQ(IniGetSnapshot(path_).GetString("ORVIK", "Modem1"), "SMPP - 127.0.0.1:2775");

  IniSnapshot empty;
  EXPECT_EQ(empty.GetString("ORVIK", "Modem1", "none"), "none");
  EXPECT_EQ(empty.FindSection("ORVIK"), nullptr);
}

// Each snapshot is the file as it is when taken: a rewrite in place (also
// one of the same size within a tick of the file clock), a replace by
// rename, our own write and removal all show in the next one, while one
// already taken keeps what it had.
TEST_F(IniSnapshotTest, NextSnapshotSeesEveryChange) {
  Write("[ORVIK]\nDebug=A\n");
  IniSnapshot first = SMSIniGetSnapshot();
  EXPECT_EQ(first.GetString("ORVIK", "Debug"), "A");

  const auto tick = fs::file_time_type::clock::now() + std::chrono::seconds(5);
  fs::last_write_time(path_, tick);
  EXPECT_EQ(SMSIniGetSnapshot().GetString("ORVIK", "Debug"), "A");
  Write("[ORVIK]\nDebug=B\n");
  fs::last_write_time(path_, tick);
  EXPECT_EQ(SMSIniGetSnapshot().GetString("ORVIK", "Debug"), "B");

  std::ofstream(path_ + ".new", std::ios::binary) << "[ORVIK]\nDebug=C\nWebPort=80\n";
  fs::rename(path_ + ".new", path_);
  IniSnapshot renamed = SMSIniGetSnapshot();
  EXPECT_EQ(renamed.GetString("ORVIK", "Debug"), "C");
  EXPECT_EQ(renamed.GetString("ORVIK", "WebPort"), "80");

  ASSERT_TRUE(IniWriteString(path_, "ORVIK", "Debug", "D"));
  EXPECT_EQ(SMSIniGetSnapshot().GetString("ORVIK", "Debug"), "D");

  fs::remove(path_);
  EXPECT_EQ(SMSIniGetSnapshot().GetString("ORVIK", "Debug", "none"), "none");

  EXPECT_EQ(first.GetString("ORVIK", "Debug"), "A");
  EXPECT_EQ(renamed.GetString("ORVIK", "WebPort"), "80");
}

}  // namespace
}  // namespace pradlo
