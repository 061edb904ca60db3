// libFuzzer harness of the UCP decoder (built with -DZINT_FUZZ=ON and
// clang). Run: fuzz_ucp_pdu -max_len=4096 libs/gaddro/fuzz_corpus
// Inputs worth keeping go into libs/gaddro/fuzz_corpus/, which the codec
// tests replay.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libs/gaddro/ucp_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = gaddro::CheckDecoderOnInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "property broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
