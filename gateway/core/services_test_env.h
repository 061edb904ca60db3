// Test fixture of the core services: a fresh data directory per test
// (ZINT_DATA_DIR), ORVIK.INI and QUIB.INI in it, default global settings and
// small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/core/settings.h"

namespace gw::test {

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The data directory, ending with '/'.
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + relative; }

  // Sets a key of ORVIK.INI / QUIB.INI, then reloads the services' settings.
  void SetOrvik(const std::string& section, const std::string& key, const std::string& value);
  void SetQuib(const std::string& section, const std::string& key, const std::string& value);
  // Replaces the global settings record.
  void SetSettings(const GlobalSettings& settings);

  static void WriteFile(const std::string& path, const std::string& data);
  static std::string ReadFile(const std::string& path);
  static bool Exists(const std::string& path);
  // Names in dir (not recursive), sorted.
  static std::vector<std::string> List(const std::string& dir);
  // Sets a file's modification time to now minus seconds.
  static void Age(const std::string& path, long seconds);

 private:
  std::string root_;
};

}  // namespace gw::test
