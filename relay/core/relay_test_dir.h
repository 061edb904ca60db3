// Test support of the relay's unit tests: a fresh data directory per test
// (ZINT_DATA_DIR, with ORVIK.INI and QUIB.INI pointed into it), removed
// again at the end; and one under the root of the process's journal of
// queue files. Only tests use it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/queue/test_journal.h"
#include "libs/pradlo/pradlo.h"

namespace relay::test {

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDataDir(std::filesystem::temp_directory_path().string() + "/"); }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Makes dir_ in parent (ends with '/') and points the settings into it.
  void MakeDataDir(const std::string& parent) {
    dir_ = parent + "relay-test-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    setenv("ZINT_DATA_DIR", dir_.c_str(), 1);
    pradlo::SMSIniSetFilename(dir_ + "ORVIK.INI");
    pradlo::QuibIniSetFilename(dir_ + "QUIB.INI");
  }

  std::string dir_;  // ends with '/'
};

// A data directory under the root of the process's journal of queue files
// (common/queue/test_journal.h), checkpointed first: the test's consumers append
// their done records there, and common::test::ReplayAfterPowerCut shows
// what a start after a power cut would bring back. Skips where no journal
// can be made.
class JournaledDataDirTest : public DataDirTest {
 protected:
  void SetUp() override {
    const std::string& root = common::test::JournalRoot();
    if (root.empty()) GTEST_SKIP() << "no journal of queue files here";
    MakeDataDir(root);
    common::CheckpointQueueJournal();
  }
};

}  // namespace relay::test
