// Replays the fuzzer's corpus of interesting inputs (fuzz_corpus/) through
// the same checks as the harness, so a fixed fault stays fixed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fuzz_corpus_replay.h"
#include "libs/hespel/cimd_fuzz_check.h"

namespace hespel {
namespace {

TEST(CimdFuzzCorpus, EveryInputDecodesSafely) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckDecoderOnInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(HESPEL_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace hespel
