// libFuzzer harness for the framing of received requests: the header scan
// and the chunked-body scan (request_fuzz_check.h). Built only with
// ZINT_FUZZ=ON (clang).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/http/request_fuzz_check.h"
#include "common/strings/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  common::SetLogSink([](const char*, const char*) {});
  if (!common::CheckRequestFraming(std::string_view(reinterpret_cast<const char*>(data), size))
           .empty()) {
    abort();
  }
  return 0;
}
