// Replays the route workers' fuzzer corpus (fuzz_corpus/: hand-made seeds
// and what the fuzzer found) through the harness's checks.
#include <gtest/gtest.h>

#include "common/fuzz_corpus_replay.h"
#include "relay/core/relay_test_dir.h"
#include "relay/routes/mm7/route_fuzz_check.h"

namespace relay {
namespace {

class RouteFuzzCorpus : public test::DataDirTest {};

TEST_F(RouteFuzzCorpus, EveryInputKeepsTheProperties) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckRouteInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ZINT_ROUTE_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace relay
