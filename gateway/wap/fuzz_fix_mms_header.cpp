// libFuzzer harness for the header adjustment of compiled MMS: any bytes,
// with and without recipients, checked by mms_content_fuzz_check. Built
// only with ZINT_FUZZ=ON (clang).
// Run: fuzz_fix_mms_header -max_len=1024 gateway/wap/fix_mms_header_corpus
// Inputs worth keeping go into gateway/wap/fix_mms_header_corpus/, which
// the unit tests replay.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/strings/log.h"
#include "gateway/wap/mms_content_fuzz_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogSink([](const char*, const char*) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = gw::CheckFixMmsHeaderOnInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
