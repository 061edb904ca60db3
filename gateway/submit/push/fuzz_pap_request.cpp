// libFuzzer harness for PAP requests: the multipart parse, the control
// document and the push PDU. Built only with ZINT_FUZZ=ON (clang).
#include <cstdlib>

#include "gateway/submit/push/pap_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gw::CheckPapRequestOnInput(data, size).empty()) abort();
  return 0;
}
