// Replays the mail fuzzer's corpus (fuzz_corpus/: hand-made seeds and what
// the fuzzer found) through the harness's checks.
#include <gtest/gtest.h>

#include "common/fuzz_corpus_replay.h"
#include "relay/mail/mail_fuzz_check.h"

namespace relay {
namespace {

TEST(MailFuzzCorpus, EveryInputKeepsTheProperties) {
  // The replay callback's second argument is not used; each corpus input must pass every property.
  const auto check = [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckMailOnInput(data.data(), data.size()), "");
  };
  common::test::ReplayFuzzCorpus(ZINT_MAIL_FUZZ_CORPUS_DIR, check);
}

// Without the fuzzer at hand: seeds mutated by a fixed pseudo-random walk.
TEST(MailFuzzCorpus, MutatedSeedsKeepTheProperties) {
  // The corpus is first read into memory as seeds; the walk below needs at least one seed.
  std::vector<std::vector<uint8_t>> seeds;
  common::test::ReplayFuzzCorpus(ZINT_MAIL_FUZZ_CORPUS_DIR,
                                 [&seeds](const std::vector<uint8_t>& data, const std::string&) {
                                   seeds.push_back(data);
                                 });
  // A fixed start state makes every run mutate the same way, so a failing round number reproduces.
  uint32_t state = 12345;
  // A linear congruential step; each call advances the shared state.
  auto next = [&state] { return state = state * 1103515245u + 12345u; };
  const uint8_t interesting[] = {'\r', '\n', '.', '-', ' ', 0, 0xC0, 0xFF, '@', ':', '<', '>'};
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> data = seeds[next() % seeds.size()];
    // One to eight edits per round, each a replace, insert or erase at a random position; on empty
    // data only the insert applies, at position 0.
    for (int edits = 1 + next() % 8; edits > 0; --edits) {
      size_t at = data.empty() ? 0 : next() % data.size();
      // Half the bytes come from the list of line, dot, boundary and address characters, and half
      // are arbitrary.
      uint8_t byte = (next() & 1) ? interesting[next() % sizeof interesting] : static_cast<uint8_t>(next());
      switch (next() % 3) {
        case 0: if (!data.empty()) data[at] = byte; break;
        case 1: data.insert(data.begin() + static_cast<long>(at), byte); break;
        default: if (!data.empty()) data.erase(data.begin() + static_cast<long>(at)); break;
      }
    }
    // ASSERT stops at the first failing round and reports its number.
    ASSERT_EQ(CheckMailOnInput(data.data(), data.size()), "") << "round " << round;
  }
}

}  // namespace
}  // namespace relay
