// Replays the fuzzer's corpus of interesting inputs (fuzz_corpus/) through
// the same checks as the harness, so a fixed fault stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "gateway/core/services_test_env.h"
#include "gateway/submit/web/web_fuzz_check.h"

namespace gw {
namespace {

class WebFuzzCorpus : public test::ServicesTest {};

TEST_F(WebFuzzCorpus, EveryInputKeepsTheProperties) {
  const std::filesystem::path dir = ZINT_WEB_FUZZ_CORPUS_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(CheckWebRequestOnInput(data.data(), data.size(), Path("TEMP/")), "");
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace gw
