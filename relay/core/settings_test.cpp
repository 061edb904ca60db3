/*
 * Each test points pradlo at a fresh per-test directory and writes one INI key at a time. It then
 * loads the settings and checks the stored result and whether a fallback log line appeared. A log
 * sink captures log output into a global vector for those checks. The last test checks
 * NormaliseAddressList output against common::IsAddressAllowed, so the normalised lists admit the
 * expected clients.
 */
#include "relay/core/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/runtime/ip_lists.h"
#include "common/strings/log.h"
#include "libs/pradlo/pradlo.h"

namespace relay {
namespace {

namespace fs = std::filesystem;

// Shared by every test. SetUp and each table case clear it, so a check only sees the latest load's
// lines.
std::vector<std::string> g_log;
void CaptureLog(const char* tag, const char* text) {
  g_log.push_back(std::string(tag) + ": " + text);
}

class RelaySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests from sharing files.
    // remove_all clears anything left over from an earlier run.
    dir_ = fs::temp_directory_path() /
           ("relay-settings-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("ZINT_DATA_DIR", dir_.c_str(), 1);
    // No INI file exists until Write is called, so a Load before any Write reads missing files and
    // gets the defaults.
    pradlo::SMSIniSetFilename((dir_ / "ORVIK.INI").string());
    pradlo::QuibIniSetFilename((dir_ / "QUIB.INI").string());
    g_log.clear();
    // TearDown resets the sink so log output from later code no longer lands in g_log.
    common::SetLogSink(CaptureLog);
  }
  void TearDown() override {
    common::SetLogSink(nullptr);
    fs::remove_all(dir_);
  }

  // Writes one key into [QUIB] of QUIB.INI or [ORVIK] of ORVIK.INI.
  void Write(bool orvik, const std::string& key, const std::string& value) {
    // The stream opens with truncation, so each call replaces the whole file with one section
    // header and one key, written with CRLF line ends.
    std::ofstream(dir_ / (orvik ? "ORVIK.INI" : "QUIB.INI"), std::ios::binary)
        << (orvik ? "[ORVIK]\r\n" : "[QUIB]\r\n") << key << "=" << value << "\r\n";
  }
  RelaySettings Load(bool converters = false) {
    RelaySettings settings;
    LoadRelaySettings(settings, converters);
    return settings;
  }
  // Checks the start of each line only. The trailing '=' keeps a key such as "Debug" from matching
  // a line for "DebugMaxSize".
  bool Logged(const std::string& key) {
    for (const std::string& line : g_log) {
      if (line.rfind("LoadRelaySettings: " + key + "=", 0) == 0) return true;
    }
    return false;
  }

  fs::path dir_;
};

TEST_F(RelaySettingsTest, MissingFilesGiveTheDefaults) {
  // Loaded with the tools present, so ConvertImages keeps its "Yes" default. The empty log shows
  // that defaults themselves produce no log lines.
  RelaySettings s = Load(true);
  EXPECT_FALSE(s.Debug);
  EXPECT_TRUE(s.ConvertImages);
  EXPECT_EQ(s.BinaryDCS, 0xF5);
  EXPECT_EQ(s.DefaultMMSVersion, 0x90);
  EXPECT_EQ(s.MaxQDirEntries, 10000u);
  EXPECT_EQ(s.MaxRecipsPerMMS, 1000u);
  EXPECT_EQ(s.ShortCodeMaxLength, 5u);
  EXPECT_EQ(s.MSISDNHeaderLocalPrefix, "0");
  EXPECT_FALSE(s.MSISDNHeaderAutoProvision);
  EXPECT_EQ(s.DebugMaxSizeBytes, 512ull * 1048576);
  EXPECT_EQ(s.MMSMessageSizeLimitBytes, 0u);
  EXPECT_EQ(s.EMailAutoSmilParDurImage, "<par dur=\"5s\">");
  EXPECT_TRUE(g_log.empty());
  // Without the converter tools the conversions stay off, whatever is set.
  EXPECT_FALSE(Load(false).ConvertImages);
}

// In each case, logged tells whether the value falls back with a log line. BinaryDCS "0", "" and
// "zz" all end at 0xF5 without one, while negative or overflowing sizes fall back and log.
TEST_F(RelaySettingsTest, ValuesAsTheyAreHeld) {
  struct Case {
    bool orvik;
    const char* key;
    const char* value;
    std::function<bool(const RelaySettings&)> held;
    bool logged;  // falls back with a log line
  };
  const Case cases[] = {
      {true, "BinaryDCS", "4", [](const RelaySettings& s) { return s.BinaryDCS == 0x04; }, false},
      {true, "BinaryDCS", "F5", [](const RelaySettings& s) { return s.BinaryDCS == 0xF5; }, false},
      {true, "BinaryDCS", "0", [](const RelaySettings& s) { return s.BinaryDCS == 0xF5; }, false},
      {true, "BinaryDCS", "", [](const RelaySettings& s) { return s.BinaryDCS == 0xF5; }, false},
      {true, "BinaryDCS", "zz", [](const RelaySettings& s) { return s.BinaryDCS == 0xF5; }, false},
      {false, "DefaultMMSVersion", "1.2",
       [](const RelaySettings& s) { return s.DefaultMMSVersion == 0x92; }, false},
      {false, "DefaultMMSVersion", "2.0",
       [](const RelaySettings& s) { return s.DefaultMMSVersion == 0x90; }, false},
      {true, "MaxQDirEntries", "0",
       [](const RelaySettings& s) { return s.MaxQDirEntries == 1000000u; }, false},
      {false, "MSISDNHeaderDefaultCountryCode", "++44",
       [](const RelaySettings& s) { return s.MSISDNHeaderDefaultCountryCode == "44"; }, false},
      {false, "MMSMessageSizeLimit", "4194304",
       [](const RelaySettings& s) { return s.MMSMessageSizeLimitBytes == 4294967296ull; }, false},
      {false, "MMSMessageSizeLimit", "-5",
       [](const RelaySettings& s) { return s.MMSMessageSizeLimitBytes == 0; }, true},
      {false, "DebugMaxSize", "-1",
       [](const RelaySettings& s) { return s.DebugMaxSizeBytes == 512ull * 1048576; }, true},
      {false, "DebugMaxSize", "99999999999999999999999",
       [](const RelaySettings& s) { return s.DebugMaxSizeBytes == 512ull * 1048576; }, true},
      {false, "DebugMaxSize", "4096",
       [](const RelaySettings& s) { return s.DebugMaxSizeBytes == 4096ull * 1048576; }, false},
      {false, "MSISDNHeader", "X-MSISDN",
       [](const RelaySettings& s) { return s.MSISDNHeaderAutoProvision; }, false},
      {false, "QUIBIPRestrict", ",10.0.0.1",
       [](const RelaySettings& s) { return s.QUIBIPRestrict == "10.0.0.1"; }, false},
      {false, "AdminIPAddressList", "10.0.0.1,,10.0.0.2",
       [](const RelaySettings& s) { return s.AdminIPAddressList == "10.0.0.1,10.0.0.2"; }, false},
      {false, "SMTPIPAddressList", " 10.0.0.1 ; 10.0.0.2",
       [](const RelaySettings& s) { return s.SMTPIPAddressList == "10.0.0.1,10.0.0.2"; }, false},
      {false, "MSISDNHeaderGateways", "garbage",
       [](const RelaySettings& s) { return s.MSISDNHeaderGateways == "garbage"; }, false},
  };
  // Both files are removed so only this case's key exists. The log is cleared after the write so
  // Logged sees only this load.
  for (const Case& c : cases) {
    fs::remove(dir_ / "QUIB.INI");
    fs::remove(dir_ / "ORVIK.INI");
    Write(c.orvik, c.key, c.value);
    g_log.clear();
    RelaySettings s = Load();
    EXPECT_TRUE(c.held(s)) << c.key << "=" << c.value;
    EXPECT_EQ(Logged(c.key), c.logged) << c.key << "=" << c.value;
  }
}

TEST_F(RelaySettingsTest, AddressListsAdmitAsTheMendedRuleSays) {
  struct Case {
    const char* list;
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {",10.0.0.1", "10.0.0.1", true},
      {",10.0.0.1", "10.0.0.9", false},  // not an empty list that allows everyone
      {"10.0.0.1,,10.0.0.2", "10.0.0.2", true},  // ",," does not drop the rest
      {" 10.0.0.1 ; 10.0.0.2", "10.0.0.2", true},
      {"garbage", "10.0.0.1", false},  // only unparsable entries: nobody
      {"", "10.0.0.1", true},          // an empty list allows every client
  };
  for (const Case& c : cases) {
    std::string list = NormaliseAddressList(c.list);
    EXPECT_EQ(common::IsAddressAllowed(c.address, list, list.size()), c.allowed)
        << "\"" << c.list << "\" " << c.address;
  }
}

}  // namespace
}  // namespace relay
