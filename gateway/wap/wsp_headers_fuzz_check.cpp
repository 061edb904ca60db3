// Properties of the WSP header encoders on one input; see the header.
#include "gateway/wap/wsp_headers_fuzz_check.h"

#include <string_view>
#include <vector>

#include "common/strings/dates.h"
#include "common/wsp/wsp_codec.h"
#include "gateway/wap/wsp_headers.h"

namespace gw {
namespace {

std::string CheckDate(std::string_view text) {
  const common::CalendarTime t = common::ParseHttpDate(text);
  const common::CalendarTime back = common::UtcFromEpoch(common::EpochFromUtc(t));
  if (t.year < 1980 || back.year != t.year || back.month != t.month || back.day != t.day ||
      back.hour != t.hour || back.minute != t.minute || back.second != t.second ||
      back.day_of_week != t.day_of_week) {
    return "ParseHttpDate gave no real time";
  }
  return "";
}

std::string CheckStringValue(std::string_view text) {
  const std::string_view expected = text.substr(0, text.find('\0'));
  std::vector<uint8_t> out;
  WspEncodeStringValue(text, out);
  const uint8_t* pos = out.data();
  const uint8_t* end = out.data() + out.size();
  if (pos < end && *pos > 0 && *pos < 0x20) {
    uint32_t length = 0;
    if (!common::DecodeValueLength(pos, end, length) || length != static_cast<size_t>(end - pos) ||
        pos == end || *pos++ != 0xEA) {
      return "WspEncodeStringValue: bad length or charset";
    }
  }
  std::string decoded;
  if (!common::DecodeTextString(pos, end, decoded) || pos != end || decoded != expected) {
    return "WspEncodeStringValue does not decode to its text";
  }
  return "";
}

// The end of one WSP value that lies whole before end; nullptr otherwise.
// Texts, short integers and Value-length forms, as SkipWspValue steps them.
const uint8_t* WholeValue(const uint8_t* pos, const uint8_t* end) {
  if (pos >= end) return nullptr;
  if (*pos >= 0x80) return pos + 1;
  if (*pos >= 0x20 || *pos == 0) {
    const uint8_t* nul = pos;
    while (nul < end && *nul != 0) ++nul;
    return nul < end ? nul + 1 : nullptr;
  }
  const uint8_t* p = pos;
  uint32_t length = 0;
  if (!common::DecodeValueLength(p, end, length)) return nullptr;
  return p + length;
}

// One header line (no line break in it, not all hex digits) gives nothing or
// exactly one field name and one value.
std::string CheckHeaderLine(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.find_first_of("\r\n") != std::string_view::npos) return "";
  size_t start = 0;
  while (start < text.size() && static_cast<uint8_t>(text[start]) <= 32) ++start;
  bool all_hex = true;
  for (char c : text.substr(start)) {
    all_hex &= (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  if (all_hex) return "";
  for (int version : {2, kWspEncodingVersion13}) {
    std::vector<uint8_t> out;
    WspEncodeHeaders(text, out, version);
    if (out.empty()) continue;
    const uint8_t* end = out.data() + out.size();
    const uint8_t* value = WholeValue(out.data(), end);
    if (value == nullptr || WholeValue(value, end) != end) {
      return "WspEncodeHeaders: a line is not one whole header";
    }
  }
  return "";
}

}  // namespace

std::string CheckWspHeadersOnInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string fault = CheckDate(text);
  if (fault.empty()) fault = CheckStringValue(text);
  if (fault.empty()) fault = CheckHeaderLine(text);
  if (fault.empty()) {
    // Any text as header lines: only that it ends and stays in bounds.
    std::vector<uint8_t> out;
    WspEncodeHeaders(text, out);
  }
  return fault;
}

}  // namespace gw
