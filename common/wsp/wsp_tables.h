// WSP well-known values: the character-set numbers (IANA MIBenum, as WSP
// carries them) and the content-type numbers (WAP-230 assignments and their
// OMA continuation), in both directions. Constant tables; no files.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

inline constexpr uint8_t kUnknownContentTypeCode = 0xFF;

// The charset name of a MIBenum ("utf-8" for 106), "unknown" when the table
// lacks it. Pairs: 3 us-ascii, 4-12 iso-8859-1..9, 17 shift_JIS, 106 utf-8,
// 1000 iso-10646-ucs-2, 2025 gb2312, 2026 big5.
const char* WspCharsetName(uint32_t number);

// The MIBenum of a charset name, compared without regard to case; 0 when
// unknown.
uint32_t WspCharsetCode(std::string_view name);

// The content type of a well-known number 0x00 to 0x46, or of its encoded
// Short-integer octet (0x80 to 0xC6: the high bit is ignored);
// "application/unknown" for any other number.
const char* WspContentTypeName(uint32_t number);

// The well-known number (0x00 to 0x4E) of a content type, the whole string
// compared without regard to case (a type with parameters is not found);
// kUnknownContentTypeCode when unknown.
uint8_t WspContentTypeCode(std::string_view name);

// The raw table: the name of a number 0x00 to 0x4E, nullptr beyond it. For
// callers that know a different range than WspContentTypeName.
const char* WspContentTypeTableName(uint32_t number);

}  // namespace common
