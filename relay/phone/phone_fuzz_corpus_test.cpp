// Replays the phone side's fuzz corpora (fuzz_corpus_mm1/ and
// fuzz_corpus_files/: hand-made seeds and what the fuzzers found) through
// the harnesses' checks.
#include <gtest/gtest.h>

#include "common/fuzz_corpus_replay.h"
#include "relay/core/relay_test_dir.h"
#include "relay/phone/phone_fuzz_check.h"

namespace relay {
namespace {

class PhoneFuzzCorpus : public test::DataDirTest {};

TEST_F(PhoneFuzzCorpus, EveryMm1InputKeepsTheProperties) {
  ASSERT_TRUE(SetUpMM1Fuzz());
  common::test::ReplayFuzzCorpus(ZINT_MM1_FUZZ_CORPUS_DIR, [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckMM1OnInput(data.data(), data.size()), "");
  });
}

TEST_F(PhoneFuzzCorpus, EveryFileRequestInputKeepsTheProperties) {
  common::test::ReplayFuzzCorpus(ZINT_FILE_FUZZ_CORPUS_DIR, [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckFileRequestOnInput(data.data(), data.size()), "");
  });
}

}  // namespace
}  // namespace relay
