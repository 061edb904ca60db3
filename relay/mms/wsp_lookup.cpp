// Relay ranges over common's content-type table.
#include "relay/mms/wsp_lookup.h"

namespace relay {

const char* WspContentTypeName(uint32_t number) {
  // Only the low seven bits count, so 0xBE names what 0x3E names. Past 0x4B, or with no table
  // name, the result is application/unknown.
  const uint32_t code = number & 0x7F;
  const char* name = code <= kLastNamedContentType ? common::WspContentTypeTableName(code) : nullptr;
  return name != nullptr ? name : "application/unknown";
}

uint8_t WspContentTypeCode(std::string_view name) {
  const uint8_t code = common::WspContentTypeCode(name);
  // Codes the table gives past 0x46 become the unknown code.
  return code <= kLastCodedContentType ? code : common::kUnknownContentTypeCode;
}

}  // namespace relay
