// libFuzzer harness for the relay's MMS codecs: PDU decoding, the block
// scan, content-type rendering, WSP to MIME and form-data, charsets,
// transfer encodings and part copiers, mailboxes (mms_fuzz_check.h). Built
// only with ZINT_FUZZ=ON (clang).
// Run: fuzz_mms relay/core/fuzz_corpus
#include <cstdio>
#include <cstdlib>

#include "relay/mms/mms_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = relay::CheckMmsCodecOnInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
  }
  return 0;
}
