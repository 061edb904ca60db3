// Replays the MM7 fuzzer's corpus (fuzz_corpus/: hand-made seeds and what
// the fuzzer found) through the harness's checks.
#include <gtest/gtest.h>

#include "common/fuzz_corpus_replay.h"
#include "relay/core/relay_test_dir.h"
#include "relay/vasp/mm7_fuzz_check.h"

namespace relay {
namespace {

class MM7FuzzCorpus : public test::DataDirTest {};

TEST_F(MM7FuzzCorpus, EveryInputKeepsTheProperties) {
  ASSERT_TRUE(SetUpMM7FuzzAccount());
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckMM7OnInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ZINT_MM7_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace relay
