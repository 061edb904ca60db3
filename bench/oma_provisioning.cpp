// The OMA provisioning compiler (the one behind /PAP and the OTA settings
// forms) on hostile documents: N unclosed <characteristic type="A"> and N
// flat <parm name=".." value=".."/>, for N = 100,000 and 300,000, with and
// without the string table. Prints the CPU seconds of each and the ratio
// 300k / 100k, which stays near 3 while the cost grows linearly; asserts
// nothing.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gateway/wap/wbxml_compilers.h"
#include "libs/pradlo/pradlo.h"

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string Nested(size_t n) {
  std::string xml = "<wap-provisioningdoc>";
  for (size_t i = 0; i < n; ++i) xml += "<characteristic type=\"A\">";
  return xml;
}

std::string Flat(size_t n) {
  std::string xml = "<wap-provisioningdoc><characteristic type=\"APPLICATION\">";
  for (size_t i = 0; i < n; ++i) xml += "<parm name=\"N" + std::to_string(i % 977) + "\" value=\"v" + std::to_string(i) + "\"/>";
  return xml + "</characteristic></wap-provisioningdoc>";
}

double Compile(const std::string& xml) {
  std::vector<uint8_t> out;
  const double start = CpuSeconds();
  gw::OTAOMACompile(xml, out, true);
  return CpuSeconds() - start;
}

}  // namespace

int main() {
  char dir[] = "/tmp/bench-oma-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  pradlo::SMSIniSetFilename(std::string(dir) + "/ORVIK.INI");
  for (const char* table : {"No", "Yes"}) {
    std::ofstream(std::string(dir) + "/ORVIK.INI") << "[ORVIK]\nOTAUseWBXMLStringTable=" << table << "\n";
    for (auto [label, make] : {std::pair{"unclosed characteristic", &Nested}, std::pair{"flat parm", &Flat}}) {
      const double small = Compile(make(100000));
      const double large = Compile(make(300000));
      std::printf("string table %-3s %-24s 100k %7.3f s  300k %7.3f s  ratio %.2f\n", table, label, small,
                  large, small > 0 ? large / small : 0.0);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
