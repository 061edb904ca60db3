// Test support of both programs' callback tests: tools/accounting_server.py
// (Python's http.server on a free loopback port) started for a suite in a
// directory of its own and stopped with "/quit". Only tests use it; the
// including target defines ZINT_SOURCE_DIR.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/http/http_client.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace common::test {

struct AccountingServerProcess {
  std::string dir;  // ends with "/": port, requests.log, answer, answers.json, status
  std::thread thread;
  int port = 0;

  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Starts the server and waits up to 30 s for its port; port stays 0 when
  // it did not start.
  void Start(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return;
    dir = tmpl + "/";
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     ZINT_SOURCE_DIR "/tools/accounting_server.py", dir};
    thread = std::thread([argv] { plat::RunProcess(argv, 600000, false); });
    for (int i = 0; i < 600 && port == 0; ++i) {
      std::string text = ReadText(dir + "port");
      if (!text.empty()) {
        port = std::stoi(text);
      } else {
        plat::SleepMs(50);
      }
    }
  }

  void Stop() {
    if (thread.joinable()) {
      HttpFetch fetch;
      RetrieveURL(Base() + "/quit", "", fetch, 0, true, nullptr, 10);
      thread.join();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

}  // namespace common::test
