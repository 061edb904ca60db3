// Replays the MM4 composers' fuzzer corpus (fuzz_corpus/: hand-made seeds
// and what the fuzzer found) through the harness's checks.
#include <gtest/gtest.h>

#include "common/fuzz_corpus_replay.h"
#include "relay/routes/mm4/mm4_fuzz_check.h"

namespace relay {
namespace {

TEST(Mm4FuzzCorpus, EveryInputKeepsTheProperties) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckMm4MailInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ZINT_MM4_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace relay
