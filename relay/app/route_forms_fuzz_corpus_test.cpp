// Replays the route forms' fuzzer corpus (fuzz_corpus_route_forms/:
// hand-made seeds and what the fuzzer found) through the harness's checks.
#include <gtest/gtest.h>

#include "common/fuzz_corpus_replay.h"
#include "relay/app/route_forms_fuzz_check.h"
#include "relay/core/relay_test_dir.h"

namespace relay {
namespace {

class RouteFormsFuzzCorpus : public test::DataDirTest {};

TEST_F(RouteFormsFuzzCorpus, EveryInputKeepsTheProperties) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckRouteFormInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ZINT_ROUTE_FORMS_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace relay
