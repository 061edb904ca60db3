// libFuzzer harness for the WSP header encoders: header lines, HTTP dates
// and Encoded-string-values from any input, checked by
// wsp_headers_fuzz_check. Built only with ZINT_FUZZ=ON (clang).
// Run: fuzz_wsp_headers -max_len=512 gateway/wap/fuzz_corpus
// Inputs worth keeping go into gateway/wap/fuzz_corpus/, which the unit
// tests replay.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/strings/log.h"
#include "gateway/wap/wsp_headers_fuzz_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused headers are logged; the fuzzer would drown in them.
  common::SetLogSink([](const char*, const char*) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = gw::CheckWspHeadersOnInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
