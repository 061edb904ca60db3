// libFuzzer harness of mail into the relay: any bytes as a mail (header
// pass and MIME split) and as a received SMS served over POP3, checked by
// mail_fuzz_check. Built only with ZINT_FUZZ=ON (clang).
// Run: fuzz_mail -max_len=65536 relay/mail/fuzz_corpus
// Inputs worth keeping go into relay/mail/fuzz_corpus/, which the unit
// tests replay.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/strings/log.h"
#include "relay/mail/mail_in_fuzz_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogSink([](const char*, const char*) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const std::string& fault : {relay::CheckInboundMailOnInput(data, size), relay::CheckPop3OnInput(data, size)}) {
    if (!fault.empty()) {
      std::fprintf(stderr, "%s\n", fault.c_str());
      std::abort();
    }
  }
  return 0;
}
