// The caller's phone number from request headers. See the header.
#include "relay/phone/msisdn.h"

#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "common/strings/request_text.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/debug_log.h"
#include "relay/core/settings.h"
#include "relay/net/allow_lists.h"

namespace relay {
namespace {

// Tag carried by every debug line this file's parsing writes.
constexpr char kTag[] = "ParseMsisdnHeader";
// Cap on the bytes RawValue copies from one header value; a longer value is cut, not refused.
constexpr size_t kMaxValue = 100;

// The raw value of header name (with its colon) where it starts a line of
// the block; spaces kept when keep_spaces.
std::string RawValue(std::string_view block, const std::string& name, bool keep_spaces) {
  // Scans byte by byte. A match counts only where the block starts or the previous byte is a
  // control character, so "X-MSISDN:" is not found inside "Y-X-MSISDN:". The first matching line
  // decides: if its value is empty, empty is returned without looking further.
  size_t pos = 0;
  while (pos < block.size()) {
    bool line_start = pos == 0 || static_cast<unsigned char>(block[pos - 1]) < 32;
    if (line_start && common::StartsWithNoCase(block.substr(pos), name)) {
      // Spaces after the colon are skipped. The value ends at a control byte, after kMaxValue
      // bytes, or at a space unless keep_spaces is set.
      size_t v = pos + name.size();
      while (v < block.size() && block[v] == ' ') ++v;
      std::string value;
      while (v < block.size() && value.size() < kMaxValue) {
        unsigned char c = static_cast<unsigned char>(block[v]);
        if (c < 32 || (c == ' ' && !keep_spaces)) break;
        value += block[v++];
      }
      return value;
    }
    ++pos;
  }
  return {};
}

// True when ParseDottedQuad accepts the text; the parsed address is discarded.
bool IsDottedQuad(std::string_view text) {
  uint32_t address = 0;
  return common::ParseDottedQuad(text, &address);
}

// An optional single leading '+' followed by at least one digit; "+" alone fails because
// IsAllDigits rejects empty text.
bool IsPlusDigits(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  return IsAllDigits(text);
}

// Strips only spaces at the front but any byte up to space at the back, so a trailing CR or tab
// goes too.
std::string Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return std::string(text);
}

std::string NokiaNumber(const std::string& value) {
  DebugLogF(kTag, "Parsing Nokia MSISDN Format %s", value.c_str());
  size_t comma = value.find(',');
  if (comma == std::string::npos) return {};
  std::string rest = Trim(std::string_view(value).substr(comma + 1));
  if (rest.empty() || rest[0] < '0' || rest[0] > '9') {
    DebugLog(kTag, "Phone number not present in header (2)");
    return {};
  }
  // Only the second comma-separated field is kept; anything after a further comma is dropped.
  rest = Trim(rest.substr(0, rest.find(',')));
  if (IsDottedQuad(rest)) {
    DebugLog(kTag, "No MSISDN is present, header contains IP address");
    return {};
  }
  if (!IsPlusDigits(rest)) {
    DebugLog(kTag, "Phone number not present in header");
    return {};
  }
  return rest;
}

std::string EricssonNumber(const std::string& value) {
  DebugLogF(kTag, "Parsing Ericsson MSISDN Format %s", value.c_str());
  std::string_view text = value;
  size_t space = text.find(' ');
  if (space != std::string_view::npos && IsDottedQuad(text.substr(0, space))) {
    DebugLog(kTag, "Valid IP Address at start of MSISDN");
    text.remove_prefix(space);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  text = text.substr(0, text.find(' '));
  std::string decoded;
  // A pair that is not two hex digits is skipped rather than failing, and an odd last character is
  // ignored.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    if (common::IsHexDigit(text[i]) && common::IsHexDigit(text[i + 1])) {
      decoded += static_cast<char>(common::HexDigitValue(text[i]) * 16 + common::HexDigitValue(text[i + 1]));
    }
  }
  bool digits = !decoded.empty();
  for (char c : decoded) digits = digits && ((c >= '0' && c <= '9') || c == '+');
  return digits ? decoded : std::string(text);
}

// Applies only the first "prefix:replacement" pair whose prefix (leading spaces trimmed, compared
// without case) begins the number. With "44:+44", "447700900124" becomes "+447700900124". Pairs
// without a colon or with an empty prefix are passed over.
void ConvertPrefix(std::string& number, std::string_view pairs) {
  size_t pos = 0;
  while (pos < pairs.size()) {
    size_t end = pairs.find(',', pos);
    if (end == std::string_view::npos) end = pairs.size();
    std::string_view pair = pairs.substr(pos, end - pos);
    size_t colon = pair.find(':');
    if (colon != std::string_view::npos) {
      std::string_view prefix = pair.substr(0, colon);
      while (!prefix.empty() && prefix.front() == ' ') prefix.remove_prefix(1);
      if (!prefix.empty() && common::StartsWithNoCase(number, prefix)) {
        number = std::string(pair.substr(colon + 1)) + number.substr(prefix.size());
        return;
      }
    }
    pos = end + 1;
  }
}

}  // namespace

bool IsAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Tries each configured name in list order and returns the first that yields a number. A missing
// colon is added, so "X-MSISDN" matches "X-MSISDN:". An empty entry ends the search, so names
// after ",," are never tried.
std::string ParseMsisdnHeader(std::string_view header_block, const MsisdnRules& rules) {
  size_t pos = 0;
  std::string_view names = rules.header_names;
  while (pos < names.size()) {
    size_t end = names.find(',', pos);
    if (end == std::string_view::npos) end = names.size();
    std::string name = Trim(names.substr(pos, end - pos));
    pos = end + 1;
    if (name.empty()) break;
    if (name.back() != ':') name += ':';
    // Spaces are kept only for the Nokia and Ericsson forms, whose values contain them; a plain
    // value stops at its first space.
    std::string value = RawValue(header_block, name, rules.nokia || rules.ericsson);
    if (value.empty()) continue;
    std::string number;
    if (rules.nokia) {
      number = NokiaNumber(value);
    } else if (rules.ericsson) {
      number = EricssonNumber(value);
    } else {
      number = value;
    }
    if (number.empty()) continue;
    // Conversion runs only on the chosen number and after format parsing, so the prefixes are
    // matched against decoded digits.
    if (!rules.prefix_convert.empty()) ConvertPrefix(number, rules.prefix_convert);
    DebugLogF(kTag, "MSISDN %s", number.c_str());
    return number;
  }
  return {};
}

// Traced: "00447700900123" with code "44" and trunk "0" loses both zeros, then already starts with
// "44", giving "+447700900123". "07700" with code "+44" has the code's '+' dropped and gives
// "+447700".
std::string ApplyMsisdnLocalPrefix(std::string_view number, std::string_view country_code,
                                   std::string_view trunk_prefix) {
  while (!country_code.empty() && country_code.front() == '+') country_code.remove_prefix(1);
  // An empty number, one that already starts with '+', or an empty country code passes through
  // unchanged.
  if (number.empty() || number[0] == '+' || country_code.empty()) return std::string(number);
  // The whole prefix each time: "06" before "30..." must not leave its "6".
  while (!trunk_prefix.empty() && common::StartsWithNoCase(number, trunk_prefix)) {
    number.remove_prefix(trunk_prefix.size());
  }
  if (number.substr(0, country_code.size()) == country_code) return "+" + std::string(number);
  return "+" + std::string(country_code) + std::string(number);
}

// Gives empty unless an MSISDN header is configured and the client is on the gateway allow list,
// so a header from any other sender is ignored.
std::string RequestMsisdn(std::string_view request, std::string_view client) {
  const RelaySettings& settings = Settings();
  if (settings.MSISDNHeader.empty() || !IsAddressInAllowList(client, settings.MSISDNHeaderGateways)) {
    return {};
  }
  MsisdnRules rules;
  rules.header_names = settings.MSISDNHeader;
  rules.nokia = settings.MSISDNHeaderNokiaFormat;
  rules.ericsson = settings.MSISDNHeaderEricssonFormat;
  rules.prefix_convert = settings.MSISDNHeaderPrefixConvert;
  // Only the header block is searched, so header-like text in the body cannot supply a number.
  std::string number = ParseMsisdnHeader(request.substr(0, common::GetHeaderBlockLength(request)), rules);
  if (number.empty()) return {};
  const std::string& code = settings.MSISDNHeaderDefaultCountryCode;
  // With a country code, the per-country key is read first (for "44", "MSISDNHeaderLocalPrefix44"
  // in [QUIB]), falling back to the general MSISDNHeaderLocalPrefix.
  std::string trunk = code.empty() ? settings.MSISDNHeaderLocalPrefix
                                   : pradlo::QuibIniGetProfileString("QUIB", "MSISDNHeaderLocalPrefix" + code,
                                                                     settings.MSISDNHeaderLocalPrefix);
  return ApplyMsisdnLocalPrefix(number, code, trunk);
}

}  // namespace relay
