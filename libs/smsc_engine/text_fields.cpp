// Pure helpers of the framed text protocols' codecs. See the header.
#include "libs/smsc_engine/text_fields.h"

#include <algorithm>

#include "common/strings/strings.h"

namespace smsc {

// Checks and reads decimal fields, turns octets into two-digit hexadecimal and back, computes and
// writes the one-byte sum checksum, and splits a frame's text into fields. The functions do not
// depend on each other. DigitsValue relies on an earlier AllDigits check, and the views
// SplitFields returns point into text, so text must outlive them.
bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

unsigned DigitsValue(std::string_view text) {
  unsigned value = 0;
  // Each digit shifts the value one decimal place: "42" gives 4 * 10 + 2 = 42.
  for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

std::string HexOctets(std::string_view octets) {
  std::string out;
  out.reserve(octets.size() * 2);
  for (char c : octets) {
    const uint8_t b = static_cast<uint8_t>(c);
    // The high nibble comes first, so octet 0xA5 gives 'A' then '5'.
    out += common::HexDigitChar(b >> 4);
    out += common::HexDigitChar(b & 0x0F);
  }
  return out;
}

bool ParseHex(std::string_view hex, std::string* octets, size_t max_octets) {
  octets->clear();
  // The length checks run before any digit is read, so an odd count fails at once. A bad digit
  // found later fails with octets already partly filled.
  if (hex.size() % 2 != 0 || hex.size() / 2 > max_octets) return false;
  octets->reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = common::ParseHexDigit(hex[i]);
    const int lo = common::ParseHexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    octets->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

uint8_t Checksum(std::string_view text) {
  unsigned sum = 0;
  for (char c : text) sum += static_cast<uint8_t>(c);
  // Only the low byte is kept: the octets 0x80 and 0x90 sum to 0x110, giving 0x10.
  return static_cast<uint8_t>(sum & 0xFF);
}

void AppendChecksum(uint8_t sum, std::string* out) {
  *out += common::HexDigitChar(sum >> 4);
  *out += common::HexDigitChar(sum & 0x0F);
}

int ParseChecksum(std::string_view text) {
  const int hi = text.size() == 2 ? common::ParseHexDigit(text[0]) : -1;
  const int lo = text.size() == 2 ? common::ParseHexDigit(text[1]) : -1;
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

std::vector<std::string_view> SplitFields(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    // The last part runs to the end of text, so "a,,b" gives "a", "", "b", and "" gives one empty
    // part.
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace smsc
