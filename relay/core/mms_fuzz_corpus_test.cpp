// Replays the fuzzer's corpus (fuzz_corpus/: the tshark-checked fixtures
// as seeds and what the fuzzer found) through the harness's checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "relay/core/mms_fuzz_check.h"

namespace relay {
namespace {

TEST(MmsFuzzCorpus, EveryInputKeepsTheProperties) {
  const std::filesystem::path dir = ZINT_MMS_FUZZ_CORPUS_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(CheckMmsCodecOnInput(data.data(), data.size()), "");
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace relay
