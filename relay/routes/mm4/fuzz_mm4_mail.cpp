// libFuzzer harness for the MM4 composers (mm4_fuzz_check.h). Built only
// with ZINT_FUZZ=ON (clang).
// Run: fuzz_mm4_mail relay/routes/mm4/fuzz_corpus
#include <cstdio>
#include <cstdlib>
#include <string>

#include "relay/routes/mm4/mm4_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = relay::CheckMm4MailInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
  }
  return 0;
}
