// libFuzzer harness of the delivery engine (delivery_fuzz_check.h). Built
// only with ZINT_FUZZ=ON (clang).
// Run: fuzz_delivery relay/delivery/fuzz_corpus
#include <cstdio>
#include <cstdlib>

#include "relay/delivery/delivery_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = relay::CheckDeliveryOnInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
  }
  return 0;
}
