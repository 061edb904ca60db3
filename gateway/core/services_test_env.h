// Test fixture of the core services: a fresh data directory per test
// (ZINT_DATA_DIR), ORVIK.INI and QUIB.INI in it, default global settings and
// small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/core/gw_test_support.h"
#include "gateway/core/settings.h"

namespace gw::test {

class ServicesTest : public DataDirectoryTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& relative) const { return root() + relative; }

  // Sets a key of ORVIK.INI / QUIB.INI, then reloads the services' settings.
  void SetOrvik(const std::string& section, const std::string& key, const std::string& value);
  void SetQuib(const std::string& section, const std::string& key, const std::string& value);
  // Replaces the global settings record.
  void SetSettings(const GlobalSettings& settings);

  // Names in dir (not recursive), sorted.
  static std::vector<std::string> List(const std::string& dir);
};

}  // namespace gw::test
