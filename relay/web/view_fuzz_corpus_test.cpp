// Replays the view request and DRM part corpora through their harnesses' checks.
#include <gtest/gtest.h>

#include "common/fuzz_corpus_replay.h"
#include "relay/web/view_fuzz_check.h"

namespace relay {
namespace {

TEST(ViewRequestCorpus, EveryInputStaysInTheViewDirectory) {
  common::test::ReplayFuzzCorpus(ZINT_VIEW_FUZZ_CORPUS_DIR, [](const std::vector<uint8_t>& data, const std::string&) {
    CheckViewRequest(data.data(), data.size());
  });
}

TEST(DrmPartCorpus, EveryInputIsReadInsideItself) {
  common::test::ReplayFuzzCorpus(ZINT_DRM_FUZZ_CORPUS_DIR, [](const std::vector<uint8_t>& data, const std::string&) {
    CheckDrmMessage(data.data(), data.size());
  });
}

}  // namespace
}  // namespace relay
