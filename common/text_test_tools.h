// Test-only helpers for the text and WSP tests that ask outside programs
// (node with its test packages, Python, text2pcap, tshark) for an independent
// answer. They write the question to a file in a fresh temporary directory
// and read what the program prints.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// SplitLines and ToHex, and RunPython for tests that ask Python.
#include "common/python_oracle_test.h"

namespace common::test {

// For tests whose target defines it.
#ifdef ZINT_SOURCE_DIR
inline std::string SourceDir() { return ZINT_SOURCE_DIR; }
#endif

// A temporary directory, removed with its files when the object goes.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zint-text-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

struct RunResult {
  int exit_code = -1;
  std::string output;  // standard output
};

// Runs a command line (fixed by the test, never built from data) with the
// given file as standard input; standard error goes to the test's log.
inline RunResult RunCommand(const std::string& command, const std::string& input_file = "/dev/null") {
  RunResult result;
  const std::string line = command + " < '" + input_file + "'";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A packet as text2pcap reads it: lines of up to 16 octets, each after its
// offset in hex, and a blank line that ends the packet. With direction 'I'
// or 'O' (for text2pcap -D) the first line says which side sent it.
template <typename Octets>
std::string Text2PcapPacket(const Octets& packet, char direction = 0) {
  std::string out;
  char text[24];
  for (size_t i = 0; i < packet.size(); i += 16) {
    if (i == 0 && direction != 0) out += direction, out += ' ';
    std::snprintf(text, sizeof text, "%06zx", i);
    out += text;
    for (size_t j = i; j < packet.size() && j < i + 16; ++j) {
      std::snprintf(text, sizeof text, " %02x", static_cast<unsigned char>(packet[j]));
      out += text;
    }
    out += '\n';
  }
  return out + '\n';
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace common::test
