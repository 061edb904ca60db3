// libFuzzer harness of the RTTTL, iMelody and MIDI readers (ZINT_FUZZ=ON,
// clang). Run: fuzz_orvikr -max_len=4096 programs/orvikr/fuzz_corpus
// Inputs worth keeping go into programs/orvikr/fuzz_corpus/, which the
// codec test replays.
#include <cstdio>
#include <cstdlib>

#include "programs/orvikr/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = orvikr::CheckReadersOnInput(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    abort();
  }
  return 0;
}
