// libFuzzer harness for ParseInboundMMS (mms_parse_fuzz_check.h): a
// scratch data directory is made once. Built only with ZINT_FUZZ=ON (clang).
// Run: fuzz_parse_inbound_mms gateway/inbound/fuzz_corpus
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gateway/core/services_config.h"
#include "gateway/inbound/mms_parse_fuzz_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (std::filesystem::temp_directory_path() / "fuzz-mmsin-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) abort();
  setenv("ZINT_DATA_DIR", (dir + "/").c_str(), 1);
  gw::ReloadServicesConfig();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = gw::CheckParseInboundMmsOnInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
  }
  return 0;
}
