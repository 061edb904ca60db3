// Base64 with the RFC 2045 alphabet and "=" padding, for HTTP Basic
// authorisation, MIME bodies and encoded parameters. The decoders read only
// the text given and grow their output, so hostile text can neither overrun
// nor be overrun.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The alphabet character of value & 63.
char Base64EncodeChar(unsigned value);
// The value of an alphabet character; 255 for every other byte, "=" included.
uint8_t Base64DecodeChar(char c);

// Base64 of the bytes, "=" padding, no line breaks.
std::string Base64EncodeString(std::string_view bytes);

// Decodes groups of four characters up to the end of the text or a NUL. In
// each group the first character gives the top bits of the first byte; the
// first byte is written when the second character is in the alphabet, the
// second byte when the third is too, the third byte when the fourth is too.
// A character outside the alphabet (or "=") ends that group's output and the
// next group starts four characters on regardless; a group whose first
// character is outside the alphabet gives nothing.
std::vector<uint8_t> Base64Decode(std::string_view text);

// The same group rule, but characters with codes 1 to 32 before each
// character of a group are skipped, so line breaks and blanks may fall
// anywhere; decoding stops at a NUL or the end of the text.
std::vector<uint8_t> Base64DecodeText(std::string_view text);
// The same as Base64DecodeText (callers of both names exist).
std::vector<uint8_t> Base64DecodeBuffer(std::string_view text);

}  // namespace common
