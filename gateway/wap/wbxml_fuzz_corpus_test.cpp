// Replays the fuzz corpus of the WBXML compilers, and checks that the
// nesting walker itself catches what it is there to catch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "gateway/wap/wbxml_fuzz_check.h"

namespace gw {
namespace {

TEST(WbxmlFuzzCorpusTest, CorpusReplays) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZINT_WAP_FUZZ_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(FuzzWbxmlCompilers(data.data(), data.size()), "") << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0u);
}

TEST(WbxmlFuzzCorpusTest, WalkerFindsBadNesting) {
  EXPECT_EQ(CheckWbxmlNesting({0x02, 0x05, 0x6A, 0x00, 0x45, 0xC6, 0x0B, 0x03, 0x78, 0x00, 0x01, 0x01, 0x01}), "");
  EXPECT_NE(CheckWbxmlNesting({0x02, 0x05, 0x6A, 0x00, 0x45, 0xC6, 0x0B, 0x01, 0x01}), "");
  EXPECT_NE(CheckWbxmlNesting({0x02, 0x05, 0x6A, 0x00, 0x45, 0x01, 0x01}), "");
  EXPECT_NE(CheckWbxmlNesting({0x02, 0x05, 0x6A, 0x00, 0x45, 0x03, 0x41}), "");
  EXPECT_NE(CheckWbxmlNesting({0x02, 0x05, 0x6A, 0x05, 0x41}), "");
}

}  // namespace
}  // namespace gw
