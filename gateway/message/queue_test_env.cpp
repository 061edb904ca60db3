// Test fixture of the queue.
#include "gateway/message/queue_test_env.h"

#include "gateway/core/connection_tables.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/services_config.h"
#include "libs/pradlo/pradlo.h"

namespace gw::test {

void QueueTest::SetUp() {
  ASSERT_TRUE(MakeDataDirectory("gw-queue"));
  WriteFile(root() + "ORVIK.INI", "");
  WriteFile(root() + "QUIB.INI", "");
  SetGlobalSettings(GlobalSettings());
  ReloadServicesConfig();
  BuildStartupTables();
}

void QueueTest::TearDown() {
  CloseSmsOutLog();
  FreeStartupTables();
  RemoveDataDirectory();
}

void QueueTest::SetOrvik(const std::string& section, const std::string& key,
                         const std::string& value) {
  ASSERT_TRUE(pradlo::IniWriteString(root() + "ORVIK.INI", section, key, value));
}

}  // namespace gw::test
