// The relay's view of the WSP well-known content types: it names numbers
// 0x00 to 0x4B and finds names 0x00 to 0x46 only. Thin lookups over the one
// table in common/wsp/wsp_tables; charsets and FindMmsHeader are common's as they
// stand. Pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"

namespace relay {

inline constexpr uint32_t kLastNamedContentType = 0x4B;
inline constexpr uint32_t kLastCodedContentType = 0x46;

using common::FindMmsHeader;
using common::WspCharsetCode;
using common::WspCharsetName;

// The name of a content-type number or of its Short-integer octet (taken
// modulo 128); "application/unknown" beyond 0x4B.
const char* WspContentTypeName(uint32_t number);

// The number of a content type, compared without regard to case, for names
// of 0x00 to 0x46; common::kUnknownContentTypeCode (0xFF) otherwise.
uint8_t WspContentTypeCode(std::string_view name);

}  // namespace relay
