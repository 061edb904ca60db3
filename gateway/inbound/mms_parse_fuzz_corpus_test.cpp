// Replays the ParseInboundMMS fuzzer's corpus (fuzz_corpus/: small PDUs as
// seeds and what the fuzzer found) through the harness's checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fuzz_corpus_replay.h"
#include "gateway/inbound/inbound_test_env.h"
#include "gateway/inbound/mms_parse_fuzz_check.h"

namespace gw {
namespace {

class ParseInboundMmsCorpus : public test::InboundTest {};

TEST_F(ParseInboundMmsCorpus, EveryInputKeepsTheProperties) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckParseInboundMmsOnInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ZINT_MMS_IN_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace gw
