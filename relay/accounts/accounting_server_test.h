// Test support: tools/accounting_server.py on loopback for the relay's
// callback tests (accounting, routing): one server per suite, its answer
// set per test, the request targets it logged. Only tests use it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/http/accounting_server_process.h"
#include "relay/core/relay_test_dir.h"

namespace relay::test {

class AccountingServerTest : public DataDirTest {
 protected:
  static void SetUpTestSuite() {
    server_.Start("relay-accounting");
    server_dir_ = server_.dir;
    port_ = server_.port;
  }
  static void TearDownTestSuite() { server_.Stop(); }
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_NE(port_, 0) << "the accounting server did not start";
    for (const char* name : {"requests.log", "answer", "answers.json", "status"}) {
      std::filesystem::remove(server_dir_ + name);
    }
  }
  static std::string Base() { return "http://127.0.0.1:" + std::to_string(port_); }
  static std::string ReadText(const std::string& path) {
    return common::test::AccountingServerProcess::ReadText(path);
  }
  void Answer(const std::string& body, int status = 200) {
    std::ofstream(server_dir_ + "answer", std::ios::binary) << body;
    std::ofstream(server_dir_ + "status") << status;
  }
  // Answers by substring of the request target: JSON text of a list of
  // [substring, body] pairs.
  void Answers(const std::string& json) { std::ofstream(server_dir_ + "answers.json") << json; }
  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    std::istringstream log(ReadText(server_dir_ + "requests.log"));
    std::string line;
    while (std::getline(log, line)) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  std::string LastTarget() {
    auto all = Targets();
    return all.empty() ? std::string() : all.back();
  }

  static inline common::test::AccountingServerProcess server_;
  static inline std::string server_dir_;
  static inline int port_ = 0;
};

}  // namespace relay::test
