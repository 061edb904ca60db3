// Test helpers of the WBXML compilers: hex text of the output, a compiler
// type for tables of cases, and a catcher of the debug-log lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/wap/wap_env.h"
#include "gateway/wap/wbxml_compilers.h"

namespace gw::test {

using CompileFunction = std::size_t (*)(std::string_view, std::vector<std::uint8_t>&, bool);

// "02 05 6A" style: upper-case pairs separated by single spaces.
inline std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string hex;
  char pair[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, hex.empty() ? "%02X" : " %02X", b);
    hex += pair;
  }
  return hex;
}

// Hex of "text" followed by its NUL, for building expected strings.
inline std::string HexText(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return HexBytes(bytes);
}

// Compiles and checks that the result equals the bytes appended.
inline std::string CompileHex(CompileFunction compile, std::string_view xml, bool utf8 = true) {
  std::vector<std::uint8_t> out;
  const std::size_t n = compile(xml, out, utf8);
  if (n != out.size()) return "length mismatch";
  return HexBytes(out);
}

// Collects "tag: text" of every compiler log line while it lives.
class LogCatcher {
 public:
  LogCatcher() {
    lines().clear();
    SetWapLogSinkForTest(&Catch);
  }
  ~LogCatcher() { SetWapLogSinkForTest(nullptr); }
  const std::vector<std::string>& Lines() const { return lines(); }

 private:
  static std::vector<std::string>& lines() {
    static std::vector<std::string> caught;
    return caught;
  }
  static void Catch(const char* tag, const std::string& text) {
    lines().push_back(std::string(tag) + ": " + text);
  }
};

}  // namespace gw::test
