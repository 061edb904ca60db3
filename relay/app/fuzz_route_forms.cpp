// libFuzzer harness for the route forms' builders and answer readers
// (route_forms_fuzz_check.h). Built only with ZINT_FUZZ=ON (clang).
// Run: fuzz_route_forms relay/app/fuzz_corpus_route_forms
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "libs/pradlo/pradlo.h"
#include "relay/app/route_forms_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/fuzz-route-forms-data/";
    std::filesystem::create_directories(dir);
    setenv("ZINT_DATA_DIR", dir.c_str(), 1);
    pradlo::QuibIniSetFilename(dir + "QUIB.INI");
    return true;
  }();
  if (!ready) abort();
  const std::string fault = relay::CheckRouteFormInput(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    abort();
  }
  return 0;
}
