// libFuzzer harness for the WSP decoders and header-block scanners: every
// decoder from every offset of the input, and FindMmsHeader for the field
// named by the first octet. Built only with ZINT_FUZZ=ON (clang).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* const end = data + size;
  for (const uint8_t* p = data; p < end; ++p) {
    const uint8_t* q = common::SkipWspValue(p, end);
    if (q <= p || q > end) abort();
    uint32_t value = 0;
    std::string text;
    for (auto decode : {common::DecodeUintvar, common::DecodeLongInteger, common::DecodeIntegerValue,
                        common::DecodeValueLength}) {
      q = p;
      if (decode(q, end, value) && (q <= p || q > end)) abort();
    }
    q = p;
    if (common::DecodeValueLength(q, end, value) && value > static_cast<size_t>(end - q)) abort();
    q = p;
    if (common::DecodeTextString(q, end, text) && (q <= p || q > end)) abort();
    (void)common::WspContentTypeName(*p);
  }
  if (size > 0) {
    std::vector<uint8_t> out;
    if (common::FindMmsHeader({data + 1, size - 1}, data[0], out, 64) && out.size() > 64) abort();
  }
  return 0;
}
