// Test support of the relay's unit tests: a fresh data directory per test
// (ZINT_DATA_DIR, with ORVIK.INI and QUIB.INI pointed into it), removed
// again at the end. Only tests use it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "libs/pradlo/pradlo.h"

namespace relay::test {

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() /
            ("relay-test-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string() +
           "/";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    setenv("ZINT_DATA_DIR", dir_.c_str(), 1);
    pradlo::SMSIniSetFilename(dir_ + "ORVIK.INI");
    pradlo::QuibIniSetFilename(dir_ + "QUIB.INI");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;  // ends with '/'
};

}  // namespace relay::test
