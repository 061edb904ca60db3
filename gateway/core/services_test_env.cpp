// Test fixture of the core services.
#include "gateway/core/services_test_env.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gateway/core/message_logs.h"
#include "gateway/core/services_config.h"
#include "libs/pradlo/pradlo.h"

namespace gw::test {

namespace fs = std::filesystem;

void ServicesTest::SetUp() {
  std::string tmpl = (fs::temp_directory_path() / "gw-services-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl + "/";
  setenv("ZINT_DATA_DIR", root_.c_str(), 1);
  pradlo::SMSIniSetFilename(root_ + "ORVIK.INI");
  pradlo::QuibIniSetFilename(root_ + "QUIB.INI");
  SetGlobalSettings(GlobalSettings());
  ReloadServicesConfig();
}

void ServicesTest::TearDown() {
  CloseSmsOutLog();
  CloseSmsInLog();
  CloseSmsWebLog();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void ServicesTest::SetOrvik(const std::string& section, const std::string& key,
                            const std::string& value) {
  ASSERT_TRUE(pradlo::IniWriteString(root_ + "ORVIK.INI", section, key, value));
  ReloadServicesConfig();
}

void ServicesTest::SetQuib(const std::string& section, const std::string& key,
                           const std::string& value) {
  ASSERT_TRUE(pradlo::IniWriteString(root_ + "QUIB.INI", section, key, value));
  ReloadServicesConfig();
}

void ServicesTest::SetSettings(const GlobalSettings& settings) { SetGlobalSettings(settings); }

void ServicesTest::WriteFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string ServicesTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ServicesTest::Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> ServicesTest::List(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ServicesTest::Age(const std::string& path, long seconds) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  lutimes(path.c_str(), times);
}

}  // namespace gw::test
