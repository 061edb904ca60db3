// libFuzzer harness (built with -DZINT_FUZZ=ON and clang). Run:
//   fuzz_modem_pdu -max_len=1024 gateway/links/modem/fuzz_corpus
// Inputs worth keeping go into gateway/links/modem/fuzz_corpus/ (a name
// starting "pdu-"), which the PDU tests replay.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway/links/modem/modem_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = gw::modem::CheckPduInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "property broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
