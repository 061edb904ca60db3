// Test fixture of inbound processing: a fresh data directory per test
// (ZINT_DATA_DIR) with ORVIK.INI and QUIB.INI, default global settings, and
// helpers for INI keys, accounts and the files the code writes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/core/settings.h"

namespace gw::test {

class InboundTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& root() const { return root_; }
  std::string SmsIn() const { return root_ + "SMS-IN/"; }
  std::string QueueRoot() const { return root_ + "Q/"; }
  std::string UserQueue(const std::string& user) const { return root_ + "USERS/" + user + "/Q/"; }

  // Sets a key of ORVIK.INI (the routing cache is told to look again).
  void SetOrvik(const std::string& section, const std::string& key, const std::string& value);
  void SetQuib(const std::string& section, const std::string& key, const std::string& value);
  void ChangeSettings(void (*change)(GlobalSettings&));
  // Creates the account's directory with RECV.FLG.
  void MakeReceivingAccount(const std::string& user);

  static void WriteFile(const std::string& path, const std::string& data);
  static std::string ReadFile(const std::string& path);
  static bool Exists(const std::string& path);
  // Names of the files (not directories) in dir and its subdirectories,
  // relative to dir, sorted.
  static std::vector<std::string> Files(const std::string& dir);
  // The content of the only file in dir (and below) whose name ends with
  // suffix (any case); fails the test when there is not exactly one.
  static std::string OnlyFile(const std::string& dir, const std::string& suffix);
  static void Age(const std::string& path, long seconds);
  // Today's SMSOUT / SMSIN log.
  std::string SmsOutLog() const;
  std::string SmsInLog() const;

 private:
  std::string root_;
};

}  // namespace gw::test
