// Test support of the relay's unit tests: a fresh data directory per test
// (ZINT_DATA_DIR, with ORVIK.INI and QUIB.INI pointed into it), removed
// again at the end; and one under the root of the process's journal of
// queue files. Only tests use it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A user store that cannot be read, in the data directory dir (before the
// test's first use of it): ODREL.DB not a database, QUIBUSERS.DAT not a
// file; MendUserStore removes both, so the next use finds an empty store.
inline void BreakUserStore(const std::string& dir) {
  std::string junk;
  for (int i = 0; i < 1000; ++i) junk += "This is not a database.\n";
  std::ofstream(dir + "ODREL.DB", std::ios::binary) << junk;
  std::filesystem::create_directory(dir + "QUIBUSERS.DAT");
}
inline void MendUserStore(const std::string& dir) {
  std::filesystem::remove(dir + "ODREL.DB");
  std::filesystem::remove(dir + "QUIBUSERS.DAT");
}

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
