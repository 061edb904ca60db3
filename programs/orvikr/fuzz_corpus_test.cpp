// Replays the fuzzer's corpus of interesting inputs (fuzz_corpus/) through
// the same checks as the harness, so a fixed fault stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "programs/orvikr/fuzz_check.h"

namespace orvikr {
namespace {

TEST(OrvikrFuzzCorpus, EveryInputReadsSafely) {
  const std::filesystem::path dir = ORVIKR_FUZZ_CORPUS_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(CheckReadersOnInput(data.data(), data.size()), "");
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace orvikr
