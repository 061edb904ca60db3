// Test fixture of the queue: a fresh data directory per test
// (ZINT_DATA_DIR) with ORVIK.INI and QUIB.INI, default global settings, and
// helpers for INI keys, queue files and file ages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/core/gw_test_support.h"
#include "gateway/core/settings.h"

namespace gw::test {

class QueueTest : public DataDirectoryTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The queue root Q/ of the data directory.
  std::string QueueRoot() const { return root() + "Q/"; }

  // Sets a key of ORVIK.INI.
  void SetOrvik(const std::string& section, const std::string& key, const std::string& value);

  // Writes a message to 4477 with the text "hello" and the extra lines
  // `keys` as Q/<sub><name>; returns its path.
  std::string QueueMessage(const std::string& name, const std::string& keys,
                           const std::string& sub = "");

  // Every line of the SMSOUT logs of the data directory.
  std::string OutLog();

  // How often `word` stands in `text`.
  static size_t Count(const std::string& text, const std::string& word);
};

}  // namespace gw::test
