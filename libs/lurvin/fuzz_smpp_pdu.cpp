// libFuzzer harness of the SMPP decoder (built with -DZINT_FUZZ=ON and
// clang). Run: fuzz_smpp_pdu -max_len=2048 libs/lurvin/fuzz_corpus
// Inputs worth keeping go into libs/lurvin/fuzz_corpus/, which the codec
// tests replay.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libs/lurvin/smpp_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = lurvin::CheckDecoderOnInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "property broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
