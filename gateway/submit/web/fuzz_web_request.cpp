// libFuzzer harness for the web server's request decoding (headers,
// multipart forms, recipient lists, segmentation of submitted data). Built
// only with ZINT_FUZZ=ON (clang). Uploads go to a scratch directory.
#include <cstdlib>
#include <string>

#include "gateway/submit/web/web_fuzz_check.h"

namespace {
std::string g_temp_root;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/zint-web-fuzz-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (root == nullptr) abort();
  setenv("ZINT_DATA_DIR", root, 1);
  g_temp_root = std::string(root) + "/TEMP/";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gw::CheckWebRequestOnInput(data, size, g_temp_root).empty()) abort();
  return 0;
}
