// libFuzzer harness for the mail side (mail_fuzz_check.h). Built only with
// ZINT_FUZZ=ON (clang).
// Run: fuzz_mail relay/mail/fuzz_corpus
#include <cstdio>
#include <cstdlib>
#include <string>

#include "relay/mail/mail_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = relay::CheckMailOnInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
  }
  return 0;
}
