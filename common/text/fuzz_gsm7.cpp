// libFuzzer harness for the GSM 7-bit unpacker, the septet and UCS-2
// decoders and the UTF-8 decoder. Built only with ZINT_FUZZ=ON (clang).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "common/strings/utf8.h"
#include "common/text/gsm7.h"
#include "common/text/ucs2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t header_octets = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const common::Septets septets = common::UnpackSeptets(rest, 300, header_octets);
  if (septets.size() > 300) abort();
  (void)common::UnpackSeptetsHex(rest, header_octets);
  (void)common::UnpackSeptetsHexToText(rest, header_octets);
  // Raw bytes as septets (values above 0x7F included) and as UTF-8.
  const std::span<const uint8_t> raw(data + 1, size - 1);
  const std::string utf8 = common::GsmToUtf8(raw);
  (void)common::GsmToLatin1(raw);
  const common::Septets back = common::Utf8ToGsm(rest, header_octets);
  if (header_octets != 0 && back.size() > header_octets) abort();
  const std::string packed = common::PackSeptetsHex(back, header_octets);
  if (common::UnpackSeptets(packed, back.size(), header_octets).size() > back.size()) abort();
  (void)common::UCS2HexToUTF8(rest);
  (void)common::CodeValuesToUtf8(common::Utf8ToCodeValues(rest, common::kNoLimit));
  return 0;
}
