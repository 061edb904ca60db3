// libFuzzer harness of the view server's request resolver.
#include <cstddef>
#include <cstdint>

#include "relay/web/view_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  relay::CheckViewRequest(data, size);
  return 0;
}
