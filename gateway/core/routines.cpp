// Small shared routines of the gateway: escaped lines and the byte-order
// mark. Touches only the files its callers pass.
#include "gateway/core/routines.h"

namespace gw {

bool WriteEscapedLine(plat::File& file, std::string_view text) {
  std::string line(text);
  EscapeCrLf(line);
  return file.Write(line);
}

void SkipUtf8Bom(plat::File& file) {
  int64_t start = file.Position();
  unsigned char bom[3] = {};
  long got = file.Read(bom, sizeof bom);
  if (got == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) return;
  if (start >= 0) file.Seek(start);
}

}  // namespace gw

