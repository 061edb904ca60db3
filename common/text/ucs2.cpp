// UCS-2 hexadecimal user data to and from UTF-8.
#include "common/text/ucs2.h"

#include "common/strings/strings.h"
#include "common/strings/utf8.h"

namespace common {

std::string UCS2HexToUTF8(std::string_view hex) {
  std::u16string units;
  units.reserve(hex.size() / 4 + 1);
  size_t i = 0;
  bool more = true;
  // Each pass builds one unit from up to four digits; "0041004" gives 0x41 and then a short group
  // 0x004, so "A\x04".
  while (more && i < hex.size()) {
    unsigned unit = 0;
    int digits = 0;
    while (digits < 4 && i < hex.size()) {
      const int nibble = ParseHexDigit(hex[i]);
      // A non-hex character ends the current group and, through more, the outer loop too.
      if (nibble < 0) {
        more = false;
        break;
      }
      unit = (unit << 4) | static_cast<unsigned>(nibble);
      ++digits;
      ++i;
    }
    // No digits means the group began at a non-hex character, so there is no unit to keep.
    if (digits == 0) break;
    // A unit of 0 ends the text even when more digits follow.
    if (unit == 0) break;
    units.push_back(static_cast<char16_t>(unit));
  }
  return CodeValuesToUtf8(units);
}

std::string Utf8ToUCS2Hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // A character beyond U+FFFF becomes a surrogate pair and so eight digits; for example U+1F600
  // gives "D83DDE00".
  const std::u16string units = Utf8ToCodeValues(text, kNoLimit);
  std::string out;
  out.reserve(units.size() * 4);
  for (char16_t u : units) {
    out.push_back(kDigits[(u >> 12) & 0xF]);
    out.push_back(kDigits[(u >> 8) & 0xF]);
    out.push_back(kDigits[(u >> 4) & 0xF]);
    out.push_back(kDigits[u & 0xF]);
  }
  return out;
}

}  // namespace common
