// Client and peer texts made safe for file names and log lines.
#include "common/safe_text.h"

#include <gtest/gtest.h>

#include <utility>

namespace common {
namespace {

TEST(SafeText, FileNameParts) {
  const std::pair<const char*, const char*> cases[] = {
      {"447700900123", "447700900123"}, {"../etc", "..-etc"},   {"..", "--"},
      {"a*b?c|d", "a-b-c-d"},           {"x\r\ny\x01z", "xyz"}, {"C:\\w", "C--w"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SanitiseFileNamePart(in), out) << in;
}

TEST(SafeText, LogTextsStayOnOneLine) {
  EXPECT_EQ(PrintableText("a\r\nb\tc"), "a??b?c");
  EXPECT_EQ(PrintableText("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace common
