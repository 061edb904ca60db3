// libFuzzer harness of the file request's path and Range header, and a stored message fitted to each MMS version (phone_fuzz_check.h). Built only with
// ZINT_FUZZ=ON (clang).
// Run: fuzz_file_request relay/phone/fuzz_corpus_files
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "libs/pradlo/pradlo.h"
#include "relay/phone/phone_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/fuzz-file_request-data/";
    std::filesystem::create_directories(dir);
    setenv("ZINT_DATA_DIR", dir.c_str(), 1);
    pradlo::SMSIniSetFilename(dir + "ORVIK.INI");
    pradlo::QuibIniSetFilename(dir + "QUIB.INI");
    return true;
  }();
  if (!ready) abort();
  const std::string fault = relay::CheckFileRequestOnInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
  }
  return 0;
}
