// Test fixture of the queue.
#include "gateway/message/queue_test_env.h"

#include <filesystem>

#include "gateway/core/connection_tables.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/services_config.h"
#include "libs/pradlo/pradlo.h"

namespace gw::test {

// The data directory is created first so the two empty INI files can be written into it, and the
// startup tables are built only after the global settings and the services configuration have been
// set.
void QueueTest::SetUp() {
  ASSERT_TRUE(MakeDataDirectory("gw-queue"));
  WriteFile(root() + "ORVIK.INI", "");
  WriteFile(root() + "QUIB.INI", "");
  SetGlobalSettings(GlobalSettings());
  ReloadServicesConfig();
  BuildStartupTables();
}

// The SMS-out log is closed and the startup tables are freed before the data directory itself is
// removed.
void QueueTest::TearDown() {
  CloseSmsOutLog();
  FreeStartupTables();
  RemoveDataDirectory();
}

void QueueTest::SetOrvik(const std::string& section, const std::string& key,
                         const std::string& value) {
  ASSERT_TRUE(pradlo::IniWriteString(root() + "ORVIK.INI", section, key, value));
}

std::string QueueTest::QueueMessage(const std::string& name, const std::string& keys,
                                    const std::string& sub) {
  std::string path = QueueRoot() + sub + name;
  // The keys are appended straight after the Data line, so each extra line passed in `keys` must
  // carry its own trailing "\r\n".
  WriteFile(path, "[SMS]\r\nPhoneNumber=4477\r\nData=hello\r\n" + keys);
  return path;
}

std::string QueueTest::OutLog() {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(root())) {
    // rfind with position 0 is a starts-with test. The logs are concatenated in whatever order the
    // directory iterator yields them.
    if (entry.path().filename().string().rfind("SMSOUT-", 0) == 0) {
      all += ReadFile(entry.path().string());
    }
  }
  return all;
}

size_t QueueTest::Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  // The search resumes one character past each hit, so overlapping matches count: Count("aaa",
  // "aa") is 2.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

}  // namespace gw::test
