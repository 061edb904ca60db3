// Pure helpers of the framed text protocols' codecs (UCP/EMI, CIMD2):
// decimal fields, octets as hexadecimal, the one-byte sum checksum and the
// split of a frame's text into fields. No I/O; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace smsc {

// True when text is not empty and holds only the digits 0-9.
bool AllDigits(std::string_view text);
// The decimal value of text read as digits (the caller checked them).
unsigned DigitsValue(std::string_view text);

// Octets as upper-case hexadecimal, two digits each.
std::string HexOctets(std::string_view octets);
// Strict reverse: false on an odd count or a character that is not a hex
// digit, or more than max_octets octets.
bool ParseHex(std::string_view hex, std::string* octets, size_t max_octets);

// The low byte of the sum of the octets of text.
uint8_t Checksum(std::string_view text);
// Appends sum as two upper-case hexadecimal digits.
void AppendChecksum(uint8_t sum, std::string* out);
// The value of two hexadecimal digits; -1 when text is not exactly two.
int ParseChecksum(std::string_view text);

// The parts of text between separators (one part more than there are
// separators; empty parts kept).
std::vector<std::string_view> SplitFields(std::string_view text, char separator);

}  // namespace smsc
