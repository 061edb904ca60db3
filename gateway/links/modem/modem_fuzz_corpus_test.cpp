// Replays the modem fuzzers' corpus (fuzz_corpus/: "pdu-*" and "reply-*")
// through the harnesses' checks, so a fixed fault stays fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "gateway/links/modem/modem_fuzz_check.h"

namespace gw::modem {
namespace {

TEST(ModemFuzzCorpus, EveryInputKeepsItsProperties) {
  const std::filesystem::path dir = MODEM_FUZZ_CORPUS_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    if (name.rfind("reply-", 0) == 0)
      EXPECT_EQ(CheckReplyInput(data.data(), data.size()), "");
    else
      EXPECT_EQ(CheckPduInput(data.data(), data.size()), "");
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace gw::modem
