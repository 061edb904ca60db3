// Replays the fuzzer's corpus of interesting inputs (fuzz_corpus/) through
// the same checks as the harness, so a fixed fault stays fixed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fuzz_corpus_replay.h"
#include "libs/vadrin/answer_fuzz_check.h"

namespace vadrin {
namespace {

TEST(AnswerFuzzCorpus, EveryInputIsReadSafely) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckAnswerReader(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(VADRIN_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace vadrin
