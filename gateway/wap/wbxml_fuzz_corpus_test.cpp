// Replays the fuzz corpus of the WBXML compilers, and checks that the
// nesting walker itself catches what it is there to catch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fuzz_corpus_replay.h"
#include "gateway/wap/wbxml_fuzz_check.h"

namespace gw {
namespace {

TEST(WbxmlFuzzCorpusTest, CorpusReplays) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(FuzzWbxmlCompilers(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ZINT_WAP_FUZZ_CORPUS_DIR, check);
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
