// Test fixture of the core services.
#include "gateway/core/services_test_env.h"

#include <algorithm>
#include <filesystem>

#include "gateway/core/message_logs.h"
#include "gateway/core/services_config.h"
#include "libs/pradlo/pradlo.h"

namespace gw::test {

namespace fs = std::filesystem;

// Each test starts from a new data directory, default global settings and a services snapshot read
// from that directory, so INI values of an earlier test do not carry over.
void ServicesTest::SetUp() {
  ASSERT_TRUE(MakeDataDirectory("gw-services"));
  SetGlobalSettings(GlobalSettings());
  ReloadServicesConfig();
}

// The message logs are closed before the directory is removed, because they may have files open
// inside it.
void ServicesTest::TearDown() {
  CloseSmsOutLog();
  CloseSmsInLog();
  CloseSmsWebLog();
  RemoveDataDirectory();
}

// The reload right after the write lets GetServicesConfig see the new key.
void ServicesTest::SetOrvik(const std::string& section, const std::string& key,
                            const std::string& value) {
  ASSERT_TRUE(pradlo::IniWriteString(root() + "ORVIK.INI", section, key, value));
  ReloadServicesConfig();
}

void ServicesTest::SetQuib(const std::string& section, const std::string& key,
                           const std::string& value) {
  ASSERT_TRUE(pradlo::IniWriteString(root() + "QUIB.INI", section, key, value));
  ReloadServicesConfig();
}

void ServicesTest::SetSettings(const GlobalSettings& settings) { SetGlobalSettings(settings); }

std::vector<std::string> ServicesTest::List(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing directory sets ec and yields an empty list instead of throwing.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace gw::test
