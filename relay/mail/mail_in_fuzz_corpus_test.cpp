// Replays the mail fuzzer's corpus (fuzz_corpus/: seed mails and what the
// fuzzer found) through the harness's checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fuzz_corpus_replay.h"
#include "relay/mail/mail_in_fuzz_check.h"

namespace relay {
namespace {

TEST(MailInFuzzCorpus, EveryInputKeepsTheProperties) {
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckInboundMailOnInput(data.data(), data.size()), "");
    EXPECT_EQ(CheckPop3OnInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ZINT_MAIL_IN_FUZZ_CORPUS_DIR, check);
}

}  // namespace
}  // namespace relay
