// Replays the SMS side fuzzer's corpus (fuzz_corpus/: seeds of each reader
// and what the fuzzer found) through the harness's checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fuzz_corpus_replay.h"
#include "relay/delivery/sms_side_fuzz_check.h"

namespace relay {
namespace {

TEST(SmsSideFuzzCorpus, EveryInputKeepsTheProperties) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckSmsSideOnInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ZINT_SMS_SIDE_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace relay
