// libFuzzer harness for the MM7 side: the MIME converter, the XML readers
// and the server's work before the delivery (mm7_fuzz_check.h). Built only
// with ZINT_FUZZ=ON (clang).
// Run: fuzz_mm7 relay/vasp/fuzz_corpus
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "libs/pradlo/pradlo.h"
#include "relay/vasp/mm7_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/fuzz-mm7-data/";
    std::filesystem::create_directories(dir);
    setenv("ZINT_DATA_DIR", dir.c_str(), 1);
    pradlo::QuibIniSetFilename(dir + "QUIB.INI");
    return relay::SetUpMM7FuzzAccount();
  }();
  if (!ready) abort();
  const std::string fault = relay::CheckMM7OnInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
  }
  return 0;
}
