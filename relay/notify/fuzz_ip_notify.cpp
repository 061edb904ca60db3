// libFuzzer harness of the IP notification entry reader.
#include <cstdint>
#include <cstdlib>

#include "relay/notify/ip_notify_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!relay::CheckIPNotifyEntryInput(data, size)) std::abort();
  return 0;
}
