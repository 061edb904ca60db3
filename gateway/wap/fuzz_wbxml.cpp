// libFuzzer harness of the WBXML compilers: arbitrary bytes as the XML of
// every compiler, each output walked for matching ENDs. Built only with
// ZINT_FUZZ=ON (clang); its corpus in fuzz_corpus/ replays as a test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gateway/wap/wbxml_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string why = gw::FuzzWbxmlCompilers(data, size);
  if (!why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    abort();
  }
  return 0;
}
