// Replays the modem fuzzers' corpus (fuzz_corpus/: "pdu-*" and "reply-*")
// through the harnesses' checks, so a fixed fault stays fixed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fuzz_corpus_replay.h"
#include "gateway/links/modem/modem_fuzz_check.h"

namespace gw::modem {
namespace {

TEST(ModemFuzzCorpus, EveryInputKeepsItsProperties) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string& name) {
    if (name.rfind("reply-", 0) == 0)
      EXPECT_EQ(CheckReplyInput(data.data(), data.size()), "");
    else
      EXPECT_EQ(CheckPduInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(MODEM_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace gw::modem
