// Test fixture of inbound processing.
#include "gateway/inbound/inbound_test_env.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/strings.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/services_config.h"
#include "gateway/core/statistics.h"
#include "gateway/inbound/inbound_routing.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"

namespace gw::test {

namespace fs = std::filesystem;

void InboundTest::SetUp() {
  std::string tmpl = (fs::temp_directory_path() / "gw-inbound-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl + "/";
  setenv("ZINT_DATA_DIR", root_.c_str(), 1);
  pradlo::SMSIniSetFilename(root_ + "ORVIK.INI");
  pradlo::QuibIniSetFilename(root_ + "QUIB.INI");
  WriteFile(root_ + "ORVIK.INI", "");
  WriteFile(root_ + "QUIB.INI", "");
  SetGlobalSettings(GlobalSettings());
  ReloadServicesConfig();
  BuildStartupTables();
  InitStatistics();
  ExpireInboundRoutingCheckForTest();
}

void InboundTest::TearDown() {
  CloseSmsOutLog();
  CloseSmsInLog();
  CloseStatistics();
  FreeStartupTables();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void InboundTest::SetOrvik(const std::string& section, const std::string& key,
                           const std::string& value) {
  ASSERT_TRUE(pradlo::IniWriteString(root_ + "ORVIK.INI", section, key, value));
  ExpireInboundRoutingCheckForTest();
}

void InboundTest::SetQuib(const std::string& section, const std::string& key,
                          const std::string& value) {
  ASSERT_TRUE(pradlo::IniWriteString(root_ + "QUIB.INI", section, key, value));
}

void InboundTest::ChangeSettings(void (*change)(GlobalSettings&)) {
  GlobalSettings settings = Settings();
  change(settings);
  SetGlobalSettings(settings);
}

void InboundTest::MakeReceivingAccount(const std::string& user) {
  WriteFile(root_ + "USERS/" + user + "/RECV.FLG", "");
}

void InboundTest::WriteFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string InboundTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool InboundTest::Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> InboundTest::Files(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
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
    if (name.size() >= suffix.size() &&
        common::EqualsNoCase(std::string_view(name).substr(name.size() - suffix.size()), suffix)) {
      found.push_back(name);
    }
  }
  EXPECT_EQ(found.size(), 1u) << "files ending " << suffix << " in " << dir;
  return found.size() == 1 ? ReadFile(dir + found[0]) : std::string();
}

void InboundTest::Age(const std::string& path, long seconds) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  lutimes(path.c_str(), times);
}

namespace {
std::string TodayLog(const std::string& root, const char* kind) {
  plat::LocalTime now = plat::GetLocalTime();
  char name[64];
  std::snprintf(name, sizeof name, "%s-%04d%02d%02d.LOG", kind, now.year, now.month, now.day);
  return root + name;
}
}  // namespace

std::string InboundTest::SmsOutLog() const {
  CloseSmsOutLog();
  return ReadFile(TodayLog(pradlo::GetLogDirectory(), "SMSOUT"));
}

std::string InboundTest::SmsInLog() const {
  CloseSmsInLog();
  return ReadFile(TodayLog(pradlo::GetLogDirectory(), "SMSIN"));
}

}  // namespace gw::test
