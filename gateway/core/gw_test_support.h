// Test support of the gateway's unit-test fixtures: a fresh data directory
// per test (ZINT_DATA_DIR, with ORVIK.INI and QUIB.INI pointed into it),
// the settings record, and small file helpers. Only tests use it; it writes
// nothing outside the directory it makes under the system temp dir, which
// the fixture removes again.
//
// Header-only: several test binaries compile the fixtures built on it
// straight from their sources, and get it without another library to link.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gateway/core/settings.h"
#include "libs/pradlo/pradlo.h"

namespace gw::test {

class DataDirectoryTest : public ::testing::Test {
 protected:
  // The data directory, ending with '/'.
  const std::string& root() const { return root_; }

  // Makes <temp>/<prefix>-XXXXXX, sets ZINT_DATA_DIR to it and points the
  // INI files of both programs into it (the files are not created). False
  // when no directory could be made.
  bool MakeDataDirectory(const char* prefix) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) return false;
    root_ = tmpl + "/";
    setenv("ZINT_DATA_DIR", root_.c_str(), 1);
    pradlo::SMSIniSetFilename(root_ + "ORVIK.INI");
    pradlo::QuibIniSetFilename(root_ + "QUIB.INI");
    return true;
  }

  // Removes the data directory and all in it.
  void RemoveDataDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Changes the global settings record.
  void ChangeSettings(void (*change)(GlobalSettings&)) {
    GlobalSettings settings = Settings();
    change(settings);
    SetGlobalSettings(settings);
  }

  // Writes a file whole, making its directories first.
  static void WriteFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
  }

  // The whole file; empty when it cannot be read.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // True when something (even a dangling link) stands at path.
  static bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  }

  // Sets a file's or directory's access and modification times to now minus
  // seconds.
  static void Age(const std::string& path, long seconds) {
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    lutimes(path.c_str(), times);
  }

 private:
  std::string root_;
};

}  // namespace gw::test
