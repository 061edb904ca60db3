// libFuzzer harness of the answer reader (built with -DZINT_FUZZ=ON and
// clang). Run: fuzz_answer_reader -max_len=8192 libs/vadrin/fuzz_corpus
// Inputs worth keeping go into libs/vadrin/fuzz_corpus/, which the codec
// tests replay.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libs/vadrin/answer_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = vadrin::CheckAnswerReader(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "property broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
