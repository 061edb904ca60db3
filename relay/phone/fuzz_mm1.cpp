// libFuzzer harness of the MM1 request (path, headers, MSISDN, the PDU up to the delivery, the answer) (phone_fuzz_check.h). Built only with
// ZINT_FUZZ=ON (clang).
// Run: fuzz_mm1 relay/phone/fuzz_corpus_mm1
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "libs/pradlo/pradlo.h"
#include "relay/phone/phone_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/fuzz-mm1-data/";
    std::filesystem::create_directories(dir);
    setenv("ZINT_DATA_DIR", dir.c_str(), 1);
    pradlo::SMSIniSetFilename(dir + "ORVIK.INI");
    pradlo::QuibIniSetFilename(dir + "QUIB.INI");
    return relay::SetUpMM1Fuzz();
  }();
  if (!ready) abort();
  const std::string fault = relay::CheckMM1OnInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
  }
  return 0;
}
