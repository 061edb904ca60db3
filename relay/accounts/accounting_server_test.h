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

#include "common/http_client.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "relay/core/relay_test_dir.h"

namespace relay::test {

class AccountingServerTest : public DataDirTest {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/relay-accounting-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    server_dir_ = std::string(tmpl) + "/";
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     ZINT_SOURCE_DIR "/tools/accounting_server.py", server_dir_};
    thread_ = std::thread([argv] { plat::RunProcess(argv, 600000, false); });
    for (int i = 0; i < 600 && port_ == 0; ++i) {
      std::string text = ReadText(server_dir_ + "port");
      if (!text.empty()) {
        port_ = std::stoi(text);
      } else {
        plat::SleepMs(50);
      }
    }
  }
  static void TearDownTestSuite() {
    if (thread_.joinable()) {
      common::HttpFetch fetch;
      common::RetrieveURL(Base() + "/quit", "", fetch, 0, true, nullptr, 10);
      thread_.join();
    }
    std::error_code ec;
    std::filesystem::remove_all(server_dir_, ec);
  }
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_NE(port_, 0) << "the accounting server did not start";
    for (const char* name : {"requests.log", "answer", "answers.json", "status"}) {
      std::filesystem::remove(server_dir_ + name);
    }
  }
  static std::string Base() { return "http://127.0.0.1:" + std::to_string(port_); }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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

  static inline std::string server_dir_;
  static inline std::thread thread_;
  static inline int port_ = 0;
};

}  // namespace relay::test
