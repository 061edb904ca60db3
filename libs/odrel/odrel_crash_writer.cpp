// A test program for the durability of acknowledged adds, through the bound
// libodrel.so as the programs use it.
//
//   odrel_crash_writer write PREFIX   8 threads add distinct keys PREFIX-<t>-<n>
//                                     and print each key once its add answered
//                                     1, until killed
//   odrel_crash_writer check          reads keys from standard input and
//                                     prints "missing <key>" for each one the
//                                     store lacks, then "checked <n>"
//
// The store is the one the data root's ORVIK.INI names (ZINT_DATA_DIR).
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/library_binding.h"

int main(int argc, char** argv) {
  const common::SqlApi* api = common::Sql();
  if (api == nullptr) {
    std::fprintf(stderr, "libodrel.so is not bound\n");
    return 2;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 3) {
    const std::string prefix = argv[2];
    std::mutex out;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (long n = 0;; ++n) {
          const std::string key = prefix + "-" + std::to_string(t) + "-" + std::to_string(n);
          if (api->sqlSMSCMessageIdAdd("SMPP - crash:1", key.c_str(), key.c_str(), "acct",
                                       "+447700900001", "+447700900002") != 1) {
            std::fprintf(stderr, "add %s failed\n", key.c_str());
            continue;
          }
          std::lock_guard<std::mutex> guard(out);
          std::printf("%s\n", key.c_str());
          std::fflush(stdout);
        }
      });
    }
    for (auto& th : threads) th.join();
    return 0;
  }
  if (mode == "check") {
    long checked = 0;
    std::string key;
    while (std::getline(std::cin, key)) {
      if (key.empty()) continue;
      char t[4][128];
      if (api->sqlSMSCMessageIdGet2("smpp - CRASH:1", key.c_str(), t[0], 128, t[1], 128, t[2], 128,
                                    t[3], 128, nullptr) != 1 ||
          key != t[0]) {
        std::printf("missing %s\n", key.c_str());
      }
      ++checked;
    }
    std::printf("checked %ld\n", checked);
    common::CallSqlCloseAll();
    return 0;
  }
  std::fprintf(stderr, "usage: odrel_crash_writer write PREFIX | check\n");
  return 2;
}
