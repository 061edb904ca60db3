// Test helper: runs a short script with the system Python and returns what it
// printed, so encoders and date formatters are judged by an independent
// implementation (hashlib, base64, email.utils). Arguments are passed in the
// argument vector, never through a shell. A Python that cannot run fails the
// test loudly.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace common::test {

inline std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  plat::SpawnResult result = plat::RunProcess(argv, 60000, true, 64 << 20);
  EXPECT_TRUE(result.started) << "cannot start /usr/bin/python3";
  EXPECT_EQ(result.exit_code, 0) << "python failed: " << result.output;
  return result.output;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

inline std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 0x0F]);
  }
  return hex;
}

}  // namespace common::test
