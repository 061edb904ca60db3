// WSP header encoding: the integer and string value encoders, and the
// header-line walker with one value encoder per kind of header. Public
// functions first, the walker's helpers after.
#include "gateway/wap/wsp_headers.h"

#include <optional>
#include <string>

#include "common/strings/dates.h"
#include "common/strings/log.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"

namespace gw {
namespace {

// Tag under which LogRefused writes its messages.
constexpr char kTag[] = "WspEncodeHeaders";
// Quote octet put before a Text-string whose first byte is 0x7F or above; see NeedsQuote.
constexpr uint8_t kTextQuote = 0x7F;
constexpr uint8_t kCharsetUtf8 = 0xEA;  // 106 as a Short-integer
// Written after the value length in an authenticate value, before the realm.
constexpr uint8_t kBasicScheme = 0x80;
// Sent in place of the entity length when a Content-Range gives "*"; only ever written when
// encoding_version is above 2.
constexpr uint8_t kUnknownLength = 0x80;
// The Content-Range field octet is chosen by encoding_version, not by the table: this one for 2
// and below, kContentRange13 above 2.
constexpr uint8_t kContentRange11 = 0x90;
constexpr uint8_t kContentRange13 = 0xBE;

// Everything from the first NUL on is dropped, since a Text-string ends at its NUL and would
// otherwise be cut short inside the output.
std::string_view UntilNul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Picks the value encoder in EncodeLine; kNone writes nothing, so a matched Content-type line
// leaves no trace in the output.
enum class HeaderKind {
  kAuthenticate,
  kDate,
  kCacheControl,
  kPragma,
  kText,
  kContentRange,
  kAcceptRanges,
  kUnknown,
  kApplicationId,
  kShortInteger,
  kNone,
};

// octet is the field byte written before the value; it is 0 where the kind writes the name as
// text, and Content-Range ignores it.
struct KnownHeader {
  std::string_view name;
  uint8_t octet;
  HeaderKind kind;
};

// First match wins; the names end with their colon except Push-Flag and
// the prefixes of application headers.
constexpr KnownHeader kKnownHeaders[] = {
    {"WWW-Authenticate:", 0xAD, HeaderKind::kAuthenticate},
    {"Proxy-Authenticate:", 0xA0, HeaderKind::kAuthenticate},
    {"Date:", 0x92, HeaderKind::kDate},
    {"Expires:", 0x94, HeaderKind::kDate},
    {"If-Modified-Since:", 0x97, HeaderKind::kDate},
    {"Cache-Control:", 0x88, HeaderKind::kCacheControl},
    {"Pragma:", 0x9F, HeaderKind::kPragma},
    {"Content-base:", 0x8A, HeaderKind::kText},
    {"Last-modified:", 0x9D, HeaderKind::kDate},
    {"ETag:", 0x93, HeaderKind::kText},
    {"Referer:", 0xA4, HeaderKind::kText},
    {"Location:", 0x9C, HeaderKind::kText},
    {"Content-Range:", kContentRange13, HeaderKind::kContentRange},
    {"Accept-ranges:", 0x84, HeaderKind::kAcceptRanges},
    {"Set-Cookie:", 0, HeaderKind::kUnknown},
    {"X-WAP-Content-URI:", 0xB0, HeaderKind::kText},
    // Handsets have always been sent B1 for this spelling; the correct one
    // falls under "X-" and goes in text form.
    {"X-WAP-Inititator-URI:", 0xB1, HeaderKind::kText},
    {"X-WAP-Application-ID:", 0xAF, HeaderKind::kApplicationId},
    {"Push-Flag", 0xB4, HeaderKind::kShortInteger},
    {"J-", 0, HeaderKind::kUnknown},
    {"A-", 0, HeaderKind::kUnknown},
    {"X-", 0, HeaderKind::kUnknown},
    {"Content-type:", 0, HeaderKind::kNone},
};

// has_number marks a directive whose name ends in '=' and is followed by a decimal number of
// seconds.
struct CacheDirective {
  std::string_view name;
  uint8_t octet;
  bool has_number;
};

// Matched as case-insensitive prefixes of the value, in this order; the first hit is the only one
// encoded.
constexpr CacheDirective kCacheDirectives[] = {
    {"Max-Age=", 0x82, true},        {"Max-Stale=", 0x83, true},
    {"Min-Fresh=", 0x84, true},      {"S-maxage=", 0x8B, true},
    {"No-Cache", 0x80, false},       {"No-Store", 0x81, false},
    {"Only-if-cached", 0x85, false}, {"Public", 0x86, false},
    {"Private", 0x87, false},        {"No-transform", 0x88, false},
    {"Must-revalidate", 0x89, false},
};

// A name that the whole application id must equal, ignoring case, to be sent as its number.
struct WellKnownApplication {
  std::string_view name;
  uint32_t number;
};

constexpr WellKnownApplication kApplicationIds[] = {
    {"x-wap-application:push.sia", 1},    {"x-wap-application:wml.ua", 2},
    {"x-wap-application:wta.ua", 3},      {"x-wap-application:mms.ua", 4},
    {"x-wap-application:push.syncml", 5}, {"x-wap-application:loc.ua", 6},
    {"x-wap-application:syncml.dm", 7},   {"x-wap-application:drm.ua", 8},
    {"x-wap-application:enm.ua", 9},      {"x-wap-application:wv.ua", 10},
};

// ASCII digits only, with no dependence on locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A Text-string: the quote 0x7F before a first byte from 0x80 (a decoder
// would otherwise read it as a Short-integer) and before a first 0x7F
// (which decoders drop as a quote), the text, a NUL.
bool NeedsQuote(std::string_view text) {
  return !text.empty() && static_cast<uint8_t>(text[0]) >= kTextQuote;
}

// Bytes AppendTextString writes: "abc" gives 4, and "\xC3\xA9" gives 4 (quote, two bytes, NUL).
size_t TextStringLength(std::string_view text) {
  return text.size() + 1 + (NeedsQuote(text) ? 1 : 0);
}

void AppendTextString(std::string_view text, std::vector<uint8_t>& out) {
  if (NeedsQuote(text)) out.push_back(kTextQuote);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// The decimal digits at pos, as atoi reads the digits it sees: none reads
// as 0. nullopt when the number does not fit 32 bits. pos ends after them.
std::optional<uint32_t> ReadDecimal(std::string_view text, size_t& pos) {
  // Held in 64 bits and checked after each digit, so the largest intermediate value (UINT32_MAX *
  // 10 + 9) still fits: "4294967296" fails on its last digit instead of wrapping.
  uint64_t value = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// The value is cut to 100 bytes in the log; the lengths are passed as int for %.*s.
void LogRefused(std::string_view what, std::string_view value) {
  common::LogF(kTag, "%.*s header left out: cannot encode \"%.*s\"", static_cast<int>(what.size()),
               what.data(), static_cast<int>(value.size() > 100 ? 100 : value.size()),
               value.data());
}

// Only the Basic scheme is encoded; any other value writes nothing and logs nothing. After
// "Realm=" an opening quote of either kind is skipped, and the realm runs to the next quote of
// either kind. Without "Realm=" the whole rest is the realm and is not cut to kMaxRealmText.
// Example: Basic Realm="x" gives octet, value length 3 (scheme octet plus "x" and NUL), 0x80, 'x',
// 0.
void WspEncodeAuthenticate(std::string_view value, uint8_t octet, std::vector<uint8_t>& out) {
  constexpr std::string_view kBasic = "Basic";
  constexpr std::string_view kRealm = "Realm=";
  if (!common::StartsWithNoCase(value, kBasic)) return;
  std::string_view rest = value.substr(common::SkipSpaces(value, kBasic.size()));
  std::string realm;
  if (common::StartsWithNoCase(rest, kRealm)) {
    rest.remove_prefix(kRealm.size());
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) rest.remove_prefix(1);
    realm = std::string(rest.substr(0, rest.find_first_of("\"'")));
    common::CutAtUtf8Boundary(realm, kMaxRealmText);
  } else {
    realm = std::string(rest);
  }
  out.push_back(octet);
  common::EncodeValueLength(static_cast<uint32_t>(1 + TextStringLength(realm)), out);
  out.push_back(kBasicScheme);
  AppendTextString(realm, out);
}

// Dates outside 0..UINT32_MAX seconds are logged and the header is left out; the others go as a
// Long-integer.
void WspEncodeDate(std::string_view name, std::string_view value, uint8_t octet,
                   std::vector<uint8_t>& out) {
  const int64_t seconds = common::EpochFromUtc(common::ParseHttpDate(value));
  if (seconds < 0 || seconds > UINT32_MAX) {
    LogRefused(name, value);
    return;
  }
  out.push_back(octet);
  WspEncodeLongInteger(static_cast<uint32_t>(seconds), out);
}

// No matching directive writes nothing and logs nothing. A numbered directive is built in its own
// buffer so its size can go first as the value length. Example: "Max-Age=60" gives directive 0x82
// 0xBC, sent as octet, length 2, 82 BC. "Max-Age=" with no digits reads as 0.
void WspEncodeCacheControl(std::string_view name, std::string_view value, uint8_t octet,
                           std::vector<uint8_t>& out) {
  for (const CacheDirective& d : kCacheDirectives) {
    if (!common::StartsWithNoCase(value, d.name)) continue;
    if (!d.has_number) {
      out.push_back(octet);
      out.push_back(d.octet);
      return;
    }
    size_t pos = common::SkipSpaces(value, d.name.size());
    const std::optional<uint32_t> seconds = ReadDecimal(value, pos);
    if (!seconds) {
      LogRefused(name, value);
      return;
    }
    std::vector<uint8_t> directive = {d.octet};
    WspEncodeInteger(*seconds, directive);
    out.push_back(octet);
    common::EncodeValueLength(static_cast<uint32_t>(directive.size()), out);
    out.insert(out.end(), directive.begin(), directive.end());
    return;
  }
}

void WspEncodePragma(std::string_view value, uint8_t octet, std::vector<uint8_t>& out) {
  if (!common::StartsWithNoCase(value, "No-Cache")) return;
  out.push_back(octet);
  out.push_back(0x80);
}

// The value runs to the end of the line and is sent as one Text-string, quoted when it needs to
// be.
void WspEncodeTextHeader(std::string_view value, uint8_t octet, std::vector<uint8_t>& out) {
  out.push_back(octet);
  AppendTextString(value, out);
}

// "bytes first-last/length": the last position is not sent.
void WspEncodeContentRange(std::string_view name, std::string_view value, int encoding_version,
                           std::vector<uint8_t>& out) {
  constexpr std::string_view kBytes = "bytes";
  if (!common::StartsWithNoCase(value, kBytes)) return;
  size_t pos = common::SkipSpaces(value, kBytes.size());
  // The first position must start with a digit; otherwise the header is dropped silently.
  if (pos >= value.size() || !IsDigit(value[pos])) return;
  const std::optional<uint32_t> first = ReadDecimal(value, pos);
  // Whatever lies between the first position and '/' (the last position) is skipped; a control
  // byte there drops the header.
  while (pos < value.size() && value[pos] != '/') {
    if (static_cast<uint8_t>(value[pos]) < 0x20) return;
    ++pos;
  }
  // Steps over the '/'; a line without one, or ending at it, is dropped.
  if (++pos >= value.size()) return;
  const bool unknown_length = value[pos] == '*';
  if (!unknown_length && !IsDigit(value[pos])) return;
  const std::optional<uint32_t> length =
      unknown_length ? std::optional<uint32_t>(0) : ReadDecimal(value, pos);
  // Before 1.3 the entity length is a plain uintvar: "*" has no form there.
  if (!first || !length || (unknown_length && encoding_version <= 2)) {
    LogRefused(name, value);
    return;
  }
  std::vector<uint8_t> range;
  WspEncodeUintvar(*first, range);
  if (unknown_length) {
    range.push_back(kUnknownLength);
  } else {
    WspEncodeUintvar(*length, range);
  }
  out.push_back(encoding_version > 2 ? kContentRange13 : kContentRange11);
  common::EncodeValueLength(static_cast<uint32_t>(range.size()), out);
  out.insert(out.end(), range.begin(), range.end());
}

// Only "bytes" is encoded, as 0x81; any other value is dropped.
void WspEncodeAcceptRanges(std::string_view value, uint8_t octet, std::vector<uint8_t>& out) {
  if (!common::StartsWithNoCase(value, "bytes")) return;
  out.push_back(octet);
  out.push_back(0x81);
}

// An application header in text form: Token-text name, Text-string value.
void WspEncodeUnknownHeader(std::string_view line, std::vector<uint8_t>& out) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  bool token = !name.empty();
  for (char c : name) token &= c > 0x20 && c < 0x7F;
  if (!token) {
    LogRefused(name.empty() ? std::string_view("Unnamed") : std::string_view("Unreadable"), line);
    return;
  }
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  AppendTextString(line.substr(common::SkipBlanks(line, colon + 1)), out);
}

// The id is cut to kMaxApplicationIdText first. A well-known name wins, then a "0x" hex number,
// then a leading decimal number; any other id goes as text. Digits stop at the first byte that is
// not one, so "0x1Fzz" sends 31 and "12ab" sends 12.
void WspEncodeApplicationId(std::string_view name, std::string_view value, uint8_t octet,
                            std::vector<uint8_t>& out) {
  std::string id(value);
  common::CutAtUtf8Boundary(id, kMaxApplicationIdText);
  std::optional<uint32_t> number;
  bool too_large = false;
  for (const WellKnownApplication& app : kApplicationIds) {
    if (common::EqualsNoCase(id, app.name)) number = app.number;
  }
  if (!number && id.size() >= 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X')) {
    uint64_t hex = 0;
    for (size_t i = 2; i < id.size() && common::IsHexDigit(id[i]) && !too_large; ++i) {
      hex = hex * 16 + static_cast<uint64_t>(common::HexDigitValue(id[i]));
      too_large = hex > UINT32_MAX;
    }
    // A zero id is sent as the empty text.
    if (hex == 0) id.clear();
    if (hex != 0 && !too_large) number = static_cast<uint32_t>(hex);
  } else if (!number && !id.empty() && IsDigit(id[0])) {
    size_t pos = 0;
    const std::optional<uint32_t> decimal = ReadDecimal(id, pos);
    too_large = !decimal;
    // "0" is sent as the text "0".
    if (decimal && *decimal != 0) number = decimal;
  }
  // A number over 32 bits, hex or decimal, refuses the whole header.
  if (too_large) {
    LogRefused(name, value);
    return;
  }
  out.push_back(octet);
  if (number) {
    common::EncodeIntegerValue(*number, out);
  } else {
    AppendTextString(id, out);
  }
}

// The number after the colon and any spaces, as one Short-integer octet.
void WspEncodeShortInteger(std::string_view name, std::string_view rest, uint8_t octet,
                           std::vector<uint8_t>& out) {
  const size_t colon = rest.find(':');
  size_t pos = common::SkipSpaces(rest, colon == std::string_view::npos ? 0 : colon + 1);
  const std::string_view value = rest.substr(pos);
  const bool negative = pos + 1 < rest.size() && rest[pos] == '-' && IsDigit(rest[pos + 1]);
  const std::optional<uint32_t> number = ReadDecimal(rest, pos);
  if (negative || !number || *number > 127) {
    LogRefused(name, value);
    return;
  }
  out.push_back(octet);
  out.push_back(static_cast<uint8_t>(*number | 0x80));
}

// The first entry whose name is a case-insensitive prefix of the line wins, so the X-WAP entries
// must stay above "X-". Any other line that is all hex digits is copied as raw octets, two digits
// to a byte, with an odd last digit dropped ("AF8B" gives AF 8B). Everything else goes in text
// form.
void EncodeLine(std::string_view line, std::vector<uint8_t>& out, int encoding_version) {
  for (const KnownHeader& h : kKnownHeaders) {
    if (!common::StartsWithNoCase(line, h.name)) continue;
    const std::string_view rest = line.substr(h.name.size());
    // Blanks and control bytes before a value are skipped, not only spaces:
    // a text value starting with one would read as a Value-length.
    const std::string_view value = rest.substr(common::SkipBlanks(rest));
    // The field name without its colon, used only in log messages; Push-Flag keeps its whole name.
    const std::string_view name = h.name.substr(0, h.name.find(':'));
    switch (h.kind) {
      case HeaderKind::kAuthenticate: WspEncodeAuthenticate(value, h.octet, out); break;
      case HeaderKind::kDate: WspEncodeDate(name, value, h.octet, out); break;
      case HeaderKind::kCacheControl: WspEncodeCacheControl(name, value, h.octet, out); break;
      case HeaderKind::kPragma: WspEncodePragma(value, h.octet, out); break;
      case HeaderKind::kText: WspEncodeTextHeader(value, h.octet, out); break;
      case HeaderKind::kContentRange:
        WspEncodeContentRange(name, value, encoding_version, out);
        break;
      case HeaderKind::kAcceptRanges: WspEncodeAcceptRanges(value, h.octet, out); break;
      case HeaderKind::kUnknown: WspEncodeUnknownHeader(line, out); break;
      case HeaderKind::kApplicationId: WspEncodeApplicationId(name, value, h.octet, out); break;
      case HeaderKind::kShortInteger: WspEncodeShortInteger(name, rest, h.octet, out); break;
      case HeaderKind::kNone: break;
    }
    return;
  }
  bool all_hex = true;
  for (char c : line) all_hex &= common::IsHexDigit(c);
  if (!all_hex) {
    WspEncodeUnknownHeader(line, out);
    return;
  }
  for (size_t i = 0; i + 1 < line.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(common::HexDigitValue(line[i]) * 16 +
                                       common::HexDigitValue(line[i + 1])));
  }
}

}  // namespace

void WspEncodeUintvar(uint32_t value, std::vector<uint8_t>& out) {
  common::EncodeUintvar(value, out);
}

void WspEncodeLongInteger(uint32_t value, std::vector<uint8_t>& out) {
  common::EncodeLongInteger(value, out);
}

// Below 128 the value is one Short-integer octet with the top bit set (60 gives 0xBC); 128 and
// above go as a Long-integer.
void WspEncodeInteger(uint32_t value, std::vector<uint8_t>& out) {
  if (value < 128) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
  } else {
    common::EncodeLongInteger(value, out);
  }
}

// ASCII text whose first byte is 0x20 or above goes as a bare Text-string. Anything else is sent
// with a value length, the UTF-8 charset octet, then the Text-string. Example: "\xC3\xA9" gives
// value length 5 (charset octet plus quote, two bytes and NUL), then EA 7F C3 A9 00.
void WspEncodeStringValue(std::string_view text, std::vector<uint8_t>& out) {
  text = UntilNul(text);
  // A plain text must not start with a control byte either: it would read
  // as the Value-length of the charset form.
  bool plain = text.empty() || static_cast<uint8_t>(text[0]) >= 0x20;
  for (char c : text) plain &= static_cast<uint8_t>(c) < 0x80;
  if (plain) {
    AppendTextString(text, out);
    return;
  }
  common::EncodeValueLength(static_cast<uint32_t>(1 + TextStringLength(text)), out);
  out.push_back(kCharsetUtf8);
  AppendTextString(text, out);
}

// Lines end at CR or LF, and each is encoded by itself and appended to out. Before each line every
// byte up to 32 is skipped, so blank lines, CR LF pairs and indentation vanish. Trailing spaces
// stay in the line.
void WspEncodeHeaders(std::string_view text, std::vector<uint8_t>& out, int encoding_version) {
  text = UntilNul(text);
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && static_cast<uint8_t>(text[pos]) <= 32) ++pos;
    if (pos >= text.size()) return;
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    EncodeLine(text.substr(pos, end - pos), out, encoding_version);
    // The CR or LF at end is skipped by the loop's first step.
    pos = end;
  }
}

}  // namespace gw
