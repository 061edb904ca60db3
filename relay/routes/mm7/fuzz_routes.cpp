// libFuzzer harness for the route workers' readers of outside input
// (route_fuzz_check.h). Built only with ZINT_FUZZ=ON (clang).
// Run: fuzz_routes relay/routes/mm7/fuzz_corpus
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "libs/pradlo/pradlo.h"
#include "relay/routes/mm7/route_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/fuzz-routes-data/";
    std::filesystem::create_directories(dir);
    setenv("ZINT_DATA_DIR", dir.c_str(), 1);
    pradlo::QuibIniSetFilename(dir + "QUIB.INI");
    return true;
  }();
  if (!ready) abort();
  const std::string fault = relay::CheckRouteInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
  }
  return 0;
}
