// Replays the fuzzer's corpus (fuzz_corpus/: the tshark-checked fixtures
// as seeds and what the fuzzer found) through the harness's checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fuzz_corpus_replay.h"
#include "relay/mms/mms_fuzz_check.h"

namespace relay {
namespace {

TEST(MmsFuzzCorpus, EveryInputKeepsTheProperties) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckMmsCodecOnInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ZINT_MMS_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace relay
