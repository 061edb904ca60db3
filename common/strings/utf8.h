// UTF-8 and 16-bit code values: the decoder every text conversion starts
// from, and the encoder that turns code values back into UTF-8. Pure
// functions; no files.
//
// Message text is UTF-8 everywhere in both programs. Code values are UCS-2
// units (UTF-16: a character beyond U+FFFF is a surrogate pair).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// The working size for decoded text where a field has a fixed width; callers that feed a fixed
// field pass it, everything else may pass kNoLimit.
inline constexpr size_t kMaxCodeValues = 8192;
inline constexpr size_t kNoLimit = static_cast<size_t>(-1);

// Decodes UTF-8 leniently into code values; never fails.
// - The text ends at its end or at a NUL byte.
// - Lead bytes are classified longest form first (6 to 2 bytes); any other
//   byte, a stray continuation byte included, is one value equal to the byte.
// - A sequence cut short (by the end, a NUL or a byte that is not a
//   continuation byte) gives the value 0; the next sequence starts at the byte
//   that cut it.
// - A value of 0 is stored as '-' (so no 0 unit ever appears in the result).
// - A character above U+FFFF becomes a surrogate pair; one beyond U+10FFFF
//   (5- and 6-byte forms) becomes U+FFFD.
// At most max_count units are stored; a surrogate pair is never split.
std::u16string Utf8ToCodeValues(std::string_view text, size_t max_count = kMaxCodeValues);

// Encodes code values as UTF-8 (1 to 4 bytes a character). A 0 unit ends the
// input. A surrogate pair becomes one 4-byte sequence; a lone surrogate
// becomes U+FFFD.
std::string CodeValuesToUtf8(std::u16string_view values);

// Appends one code point as UTF-8; a surrogate or a value beyond U+10FFFF is
// written as U+FFFD.
void AppendUtf8(std::string& out, char32_t code_point);

// Reads the character at values[i] (a surrogate pair when it forms one),
// advances i past it and returns the code point; a lone surrogate is returned
// as it stands. i must be below values.size().
char32_t NextCodePoint(std::u16string_view values, size_t& i);

// True when any byte is 0x80 or above.
bool HasHighBitChars(std::string_view text);

// True when text is well-formed UTF-8: shortest forms only, no surrogates,
// nothing beyond U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace common
