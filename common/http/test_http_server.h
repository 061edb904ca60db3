// Test support: tools/http_test_server.py (and the openssl s_server it
// starts with --tls) run in a thread of the test, and the requests it
// recorded. The server writes its ports and requests.log into the
// directory it is given; a request for /quit stops it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/http/http_client.h"
#include "common/text_test_tools.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace common::test {

struct Recorded {
  uint16_t client_port;  // tells the TCP connections apart
  std::string bytes;     // the request as the server received it
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Python server in a thread of its own; stopped by a request for /quit.
class TestServer {
 public:
  void Start(const std::string& directory, bool tls) {
    directory_ = directory;
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     ZINT_SOURCE_DIR "/tools/http_test_server.py", directory};
    if (tls) argv.push_back("--tls");
    thread_ = std::thread([this, argv] { result_ = plat::RunProcess(argv, 300000, true); });
    port_ = WaitForPort("port");
    if (tls) tls_port_ = WaitForPort("tls_port");
  }

  void Stop() {
    if (!thread_.joinable()) return;
    if (port_ != 0) {
      HttpFetch fetch;
      RetrieveURL(Url("/quit"), "", fetch, 0, true, nullptr, 10);
    }
    thread_.join();
  }

  uint16_t port() const { return port_; }
  uint16_t tls_port() const { return tls_port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<Recorded> Requests() const {
    std::vector<Recorded> out;
    std::istringstream log(ReadFile(directory_ + "requests.log"));
    std::string line;
    while (std::getline(log, line)) {
      size_t blank = line.find(' ');
      out.push_back({static_cast<uint16_t>(std::stoi(line.substr(0, blank))),
                     FromHex(line.substr(blank + 1))});
    }
    return out;
  }

 private:
  uint16_t WaitForPort(const std::string& name) {
    for (int i = 0; i < 600; ++i) {
      std::string text = ReadFile(directory_ + name);
      if (!text.empty()) return static_cast<uint16_t>(std::stoi(text));
      plat::SleepMs(50);
    }
    ADD_FAILURE() << "the test server did not start: " << result_.output;
    return 0;
  }

  std::string directory_;
  std::thread thread_;
  plat::SpawnResult result_;
  uint16_t port_ = 0;
  uint16_t tls_port_ = 0;
};

}  // namespace common::test
