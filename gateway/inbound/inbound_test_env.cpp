// Test fixture of inbound processing.
#include "gateway/inbound/inbound_test_env.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/strings/strings.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/services_config.h"
#include "gateway/core/statistics.h"
#include "gateway/inbound/inbound_routing.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"

namespace gw::test {

namespace fs = std::filesystem;

// Gives each inbound test a fresh data directory with empty ORVIK.INI and QUIB.INI, default global
// settings, the services configuration, connection tables and statistics. SetUp ends by expiring
// the routing check, so a section cached by an earlier test is looked at again before use.
// SetOrvik also expires the check after writing; SetQuib has no cache to expire. Files, OnlyFile
// and the log readers let tests inspect what processing wrote, and each log reader closes its log
// before reading it.
void InboundTest::SetUp() {
  ASSERT_TRUE(MakeDataDirectory("gw-inbound"));
  WriteFile(root() + "ORVIK.INI", "");
  WriteFile(root() + "QUIB.INI", "");
  SetGlobalSettings(GlobalSettings());
  ReloadServicesConfig();
  BuildStartupTables();
  InitStatistics();
  ExpireInboundRoutingCheckForTest();
}

// The directory is removed last, after the logs, statistics and tables have been closed.
void InboundTest::TearDown() {
  CloseSmsOutLog();
  CloseSmsInLog();
  CloseStatistics();
  FreeStartupTables();
  RemoveDataDirectory();
}

void InboundTest::SetOrvik(const std::string& section, const std::string& key,
                           const std::string& value) {
  ASSERT_TRUE(pradlo::IniWriteString(root() + "ORVIK.INI", section, key, value));
  // Without this step, the cached section could keep answering for up to kInboundRoutingCheckMs
  // after the write.
  ExpireInboundRoutingCheckForTest();
}

void InboundTest::SetQuib(const std::string& section, const std::string& key,
                          const std::string& value) {
  ASSERT_TRUE(pradlo::IniWriteString(root() + "QUIB.INI", section, key, value));
}

void InboundTest::MakeReceivingAccount(const std::string& user) {
  WriteFile(root() + "USERS/" + user + "/RECV.FLG", "");
}

// Errors go to ec rather than being thrown, so an entry that can't be read shortens the list
// instead of failing the test. Sorting gives tests a stable order to compare.
std::vector<std::string> InboundTest::Files(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing directory gives an empty list, which tests use to assert that nothing was written
  // there.
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(fs::relative(it->path(), dir, ec).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string InboundTest::OnlyFile(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> found;
  for (const std::string& name : Files(dir)) {
    // The size check keeps substr in range. The comparison ignores case, so "a.REQ" matches the
    // suffix ".req".
    if (name.size() >= suffix.size() &&
        common::EqualsNoCase(std::string_view(name).substr(name.size() - suffix.size()), suffix)) {
      found.push_back(name);
    }
  }
  EXPECT_EQ(found.size(), 1u) << "files ending " << suffix << " in " << dir;
  // With zero or several matches, the test has already failed above, and an empty string is
  // returned.
  return found.size() == 1 ? ReadFile(dir + found[0]) : std::string();
}

namespace {
std::string TodayLog(const std::string& root, const char* kind) {
  plat::LocalTime now = plat::GetLocalTime();
  char name[64];
  // The name follows the local date at the time of the call, so it finds the log only if that log
  // was written on the same day.
  std::snprintf(name, sizeof name, "%s-%04d%02d%02d.LOG", kind, now.year, now.month, now.day);
  return root + name;
}
}  // namespace

std::string InboundTest::SmsOutLog() const {
  // Closing first means the read sees everything written so far.
  CloseSmsOutLog();
  return ReadFile(TodayLog(pradlo::GetLogDirectory(), "SMSOUT"));
}

std::string InboundTest::SmsInLog() const {
  CloseSmsInLog();
  return ReadFile(TodayLog(pradlo::GetLogDirectory(), "SMSIN"));
}

}  // namespace gw::test
