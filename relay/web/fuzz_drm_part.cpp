// libFuzzer harness of the DRM part reader of the web view pages.
#include <cstddef>
#include <cstdint>

#include "relay/web/view_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  relay::CheckDrmMessage(data, size);
  return 0;
}
