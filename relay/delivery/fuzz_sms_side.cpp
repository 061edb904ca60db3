// libFuzzer harness for the relay's SMS side: segment files, holding names,
// pushes, push proxy gateway jobs and segment joins (sms_side_fuzz_check.h).
// Built only with ZINT_FUZZ=ON (clang).
// Run: fuzz_sms_side relay/delivery/fuzz_corpus
#include <cstdio>
#include <cstdlib>

#include "relay/delivery/sms_side_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = relay::CheckSmsSideOnInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
  }
  return 0;
}
