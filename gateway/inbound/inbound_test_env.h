// Test fixture of inbound processing: a fresh data directory per test
// (ZINT_DATA_DIR) with ORVIK.INI and QUIB.INI, default global settings, and
// helpers for INI keys, accounts and the files the code writes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/core/gw_test_support.h"
#include "gateway/core/settings.h"

namespace gw::test {

class InboundTest : public DataDirectoryTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string SmsIn() const { return root() + "SMS-IN/"; }
  std::string QueueRoot() const { return root() + "Q/"; }
  std::string UserQueue(const std::string& user) const { return root() + "USERS/" + user + "/Q/"; }

  // Sets a key of ORVIK.INI (the routing cache is told to look again).
  void SetOrvik(const std::string& section, const std::string& key, const std::string& value);
  void SetQuib(const std::string& section, const std::string& key, const std::string& value);
  // Creates the account's directory with RECV.FLG.
  void MakeReceivingAccount(const std::string& user);

  // Names of the files (not directories) in dir and its subdirectories,
  // relative to dir, sorted.
  static std::vector<std::string> Files(const std::string& dir);
  // The content of the only file in dir (and below) whose name ends with
  // suffix (any case); fails the test when there is not exactly one.
  static std::string OnlyFile(const std::string& dir, const std::string& suffix);
  // Today's SMSOUT / SMSIN log.
  std::string SmsOutLog() const;
  std::string SmsInLog() const;
};

}  // namespace gw::test
