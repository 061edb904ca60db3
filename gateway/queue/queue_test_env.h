// Test fixture of the queue: a fresh data directory per test
// (ZINT_DATA_DIR) with ORVIK.INI and QUIB.INI, default global settings, and
// helpers for INI keys, queue files and file ages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/core/settings.h"

namespace gw::test {

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& root() const { return root_; }
  // The queue root Q/ of the data directory.
  std::string QueueRoot() const { return root_ + "Q/"; }

  // Sets a key of ORVIK.INI.
  void SetOrvik(const std::string& section, const std::string& key, const std::string& value);
  // Changes the global settings record.
  void ChangeSettings(void (*change)(GlobalSettings&));

  static void WriteFile(const std::string& path, const std::string& data);
  static std::string ReadFile(const std::string& path);
  static bool Exists(const std::string& path);
  // Sets a file's or directory's modification time to now minus seconds.
  static void Age(const std::string& path, long seconds);

 private:
  std::string root_;
};

}  // namespace gw::test
