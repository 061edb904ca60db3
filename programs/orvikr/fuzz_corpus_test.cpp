// Replays the fuzzer's corpus of interesting inputs (fuzz_corpus/) through
// the same checks as the harness, so a fixed fault stays fixed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fuzz_corpus_replay.h"
#include "programs/orvikr/fuzz_check.h"

namespace orvikr {
namespace {

TEST(OrvikrFuzzCorpus, EveryInputReadsSafely) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckReadersOnInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ORVIKR_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace orvikr
