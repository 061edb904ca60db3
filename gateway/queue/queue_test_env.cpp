// Test fixture of the queue.
#include "gateway/queue/queue_test_env.h"

#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gateway/core/connection_tables.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/services_config.h"
#include "libs/pradlo/pradlo.h"

namespace gw::test {

namespace fs = std::filesystem;

void QueueTest::SetUp() {
  // mkdtemp replaces the XXXXXX in place, so each test gets its own new directory.
  std::string tmpl = (fs::temp_directory_path() / "gw-queue-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  // root_ ends in "/", so paths are built by plain concatenation, as in QueueRoot.
  root_ = tmpl + "/";
  // The data directory is given through the environment, and it is set before any INI file or
  // table is touched.
  setenv("ZINT_DATA_DIR", root_.c_str(), 1);
  pradlo::SMSIniSetFilename(root_ + "ORVIK.INI");
  pradlo::QuibIniSetFilename(root_ + "QUIB.INI");
  // Both INI files start empty, so a test sees only the keys it writes with SetOrvik.
  WriteFile(root_ + "ORVIK.INI", "");
  WriteFile(root_ + "QUIB.INI", "");
  // Resets the global settings to a default record, so a ChangeSettings from an earlier test does
  // not carry over.
  SetGlobalSettings(GlobalSettings());
  ReloadServicesConfig();
  // The startup tables are built only after the settings and the services configuration are loaded
  // from the new files.
  BuildStartupTables();
}

void QueueTest::TearDown() {
  // The SMS-out log is closed and the tables are freed before the directory holding them is
  // removed.
  CloseSmsOutLog();
  FreeStartupTables();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing during teardown.
  fs::remove_all(root_, ec);
}

void QueueTest::SetOrvik(const std::string& section, const std::string& key,
                         const std::string& value) {
  ASSERT_TRUE(pradlo::IniWriteString(root_ + "ORVIK.INI", section, key, value));
}

void QueueTest::ChangeSettings(void (*change)(GlobalSettings&)) {
  // The change is made on a copy of the current settings, which is then stored whole.
  GlobalSettings settings = Settings();
  change(settings);
  SetGlobalSettings(settings);
}

void QueueTest::WriteFile(const std::string& path, const std::string& data) {
  // Missing parent directories, such as queue subdirectories, are created first, so tests can
  // write deep paths directly.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string QueueTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool QueueTest::Exists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a symlink whose target is gone still counts as
  // existing.
  return fs::exists(fs::symlink_status(path, ec));
}

void QueueTest::Age(const std::string& path, long seconds) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  // Access and modification times are both set to now minus seconds; lutimes changes a symlink
  // itself rather than its target.
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  lutimes(path.c_str(), times);
}

}  // namespace gw::test
