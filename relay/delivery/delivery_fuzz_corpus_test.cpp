// Replays the delivery fuzzer's corpus (fuzz_corpus/: seeds from the
// engine's tests and what the fuzzer found) through the harness's checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fuzz_corpus_replay.h"
#include "relay/delivery/delivery_fuzz_check.h"

namespace relay {
namespace {

TEST(DeliveryFuzzCorpus, EveryInputKeepsTheProperties) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckDeliveryOnInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ZINT_DELIVERY_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace relay
