// libFuzzer harness: CheckUaProfInput (handset_fuzz_check.h).
#include <cstdint>
#include <cstdlib>

#include "relay/phone/handset_fuzz_check.h"

// Feeds each fuzz input to CheckUaProfInput and aborts when a check fails, so libFuzzer keeps that
// input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!relay::CheckUaProfInput(data, size)) std::abort();
  return 0;
}
