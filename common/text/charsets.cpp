// Header and body charsets to UTF-8; see charsets.h.
#include "common/text/charsets.h"

#include "common/digest/base64.h"
#include "common/strings/strings.h"
#include "common/strings/utf8.h"
#include "common/text/code_pages.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"

namespace common {
namespace {

// A charset name that is empty or longer than this means the text at pos is not an encoded word.
constexpr size_t kMaxCharsetName = 99;
constexpr char32_t kReplacement = 0xFFFD;
constexpr uint8_t kEsc = 0x1B;
// Placed before text whose first byte is 0x80 or above in DecodeEncodedWords' output.
constexpr uint8_t kQuote = 0x7F;
// The charset code used when WspCharsetCode returns 0 for the name.
constexpr uint32_t kMibUtf8 = 106;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One "=?charset?B|Q?text?=" word at pos: its charset and decoded bytes and
// the position after it. False when pos does not start a whole word.
bool ReadEncodedWord(std::string_view text, size_t pos, std::string& charset, std::string& bytes,
                     size_t& after) {
  if (text.compare(pos, 2, "=?") != 0) return false;
  const size_t cs_start = pos + 2;
  const size_t cs_end = text.find('?', cs_start);
  if (cs_end == std::string_view::npos || cs_end == cs_start || cs_end - cs_start > kMaxCharsetName) {
    return false;
  }
  size_t p = cs_end + 1;
  bool base64 = false;
  if (p < text.size() && (text[p] == 'B' || text[p] == 'b' || text[p] == 'Q' || text[p] == 'q')) {
    base64 = text[p] == 'B' || text[p] == 'b';
    ++p;
  }
  if (p >= text.size() || text[p] != '?') return false;
  const size_t body = p + 1;
  // The body ends at the first "?=", so a body containing "?=" is cut there.
  const size_t end = text.find("?=", body);
  if (end == std::string_view::npos) return false;
  charset.assign(text.substr(cs_start, cs_end - cs_start));
  // RFC 2231 language suffix ("utf-8*en") is not part of the name.
  if (const size_t star = charset.find('*'); star != std::string::npos) charset.resize(star);
  const std::string_view encoded = text.substr(body, end - body);
  bytes.clear();
  if (base64) {
    const std::vector<uint8_t> decoded = Base64Decode(encoded);
    bytes.assign(decoded.begin(), decoded.end());
  } else {
    for (size_t i = 0; i < encoded.size(); ++i) {
      const char c = encoded[i];
      // In the Q form, "_" is a space and "=" followed by two hex digits is one byte, so "=C3=A9"
      // gives C3 A9. Any other "=" is kept as it stands.
      if (c == '_') {
        bytes.push_back(' ');
      } else if (c == '=' && i + 2 < encoded.size() && IsHexDigit(encoded[i + 1]) &&
                 IsHexDigit(encoded[i + 2])) {
        bytes.push_back(static_cast<char>(HexDigitValue(encoded[i + 1]) * 16 + HexDigitValue(encoded[i + 2])));
        i += 2;
      } else {
        bytes.push_back(c);
      }
    }
  }
  after = end + 2;
  return true;
}

// Walks the encoded words of text: each decoded word goes through convert,
// the text between words is kept, except blanks between two words.
template <typename Convert>
bool DecodeWords(std::string_view text, std::string& out, std::string& last_charset, Convert convert) {
  out.clear();
  bool any = false;
  size_t pos = 0;
  while (pos < text.size()) {
    std::string charset, bytes;
    size_t after = 0;
    if (ReadEncodedWord(text, pos, charset, bytes, after)) {
      // convert may rewrite the bytes in place before they are appended.
      convert(charset, bytes);
      out += bytes;
      last_charset = charset;
      any = true;
      pos = after;
      size_t blanks = pos;
      while (blanks < text.size() && IsBlank(text[blanks])) ++blanks;
      std::string c2, b2;
      size_t a2 = 0;
      // Blanks are dropped only when another encoded word follows them. "=?utf-8?Q?x?=
      // =?utf-8?Q?y?=" gives "xy", while blanks before plain text stay.
      if (blanks > pos && ReadEncodedWord(text, blanks, c2, b2, a2)) pos = blanks;
      continue;
    }
    out.push_back(text[pos]);
    ++pos;
  }
  return any;
}

}  // namespace

std::string Ucs2ToUtf8(std::span<const uint8_t> bytes, bool little_endian) {
  std::string out;
  size_t i = 0;
  // A byte-order mark overrides little_endian and is not output.
  if (bytes.size() >= 2) {
    if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
      little_endian = false;
      i = 2;
    } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
      little_endian = true;
      i = 2;
    }
  }
  auto unit_at = [&](size_t k) -> char16_t {
    return little_endian ? static_cast<char16_t>(bytes[k] | bytes[k + 1] << 8)
                         : static_cast<char16_t>(bytes[k] << 8 | bytes[k + 1]);
  };
  // Outside surrogate pairs, two input bytes give at most three UTF-8 bytes, hence 1.5 times the
  // input size.
  out.reserve(bytes.size() + bytes.size() / 2);
  // A 0 unit ends the text, and a trailing odd byte is never read.
  for (; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = unit_at(i);
    if (unit == 0) break;
    // A pair needs four bytes from i. A high surrogate without a low one after it falls through to
    // the replacement below.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const char16_t low = unit_at(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : static_cast<char32_t>(unit));
  }
  return out;
}

void DecodeXmlEntities(std::string& text) {
  static constexpr struct {
    const char* name;
    char32_t code;
  } kNames[] = {{"quot", '"'}, {"amp", '&'}, {"apos", '\''}, {"lt", '<'},
                {"gt", '>'},   {"nbsp", 160}, {"shy", 173}};
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t amp = text.find('&', pos);
    if (amp == std::string::npos) {
      out.append(text, pos, std::string::npos);
      break;
    }
    out.append(text, pos, amp - pos);
    const size_t semi = text.find(';', amp + 1);
    char32_t code = 0;
    bool ok = false;
    // The whole entity, from "&" to ";", spans at most 13 bytes, which bounds the digits read.
    if (semi != std::string::npos && semi - amp <= 12) {
      const std::string_view body(text.data() + amp + 1, semi - amp - 1);
      if (body.size() >= 2 && body[0] == '#') {
        const bool hex = body[1] == 'x' || body[1] == 'X';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        ok = !digits.empty();
        uint64_t value = 0;
        for (char c : digits) {
          if (hex ? !IsHexDigit(c) : !(c >= '0' && c <= '9')) {
            ok = false;
            break;
          }
          // HexDigitValue also serves decimal digits, which have the same values; "&#233;" gives
          // 233, written as C3 A9.
          value = value * (hex ? 16 : 10) + static_cast<uint64_t>(HexDigitValue(c));
          // Once the value passes U+10FFFF the entity is rejected, and no later digit can make it
          // valid again.
          if (value > 0x10FFFF) ok = false;
        }
        if (ok && (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)) ok = false;
        code = static_cast<char32_t>(value);
      } else {
        for (const auto& n : kNames) {
          if (EqualsNoCase(body, n.name)) {
            code = n.code;
            ok = true;
          }
        }
      }
    }
    if (ok) {
      AppendUtf8(out, code);
      pos = semi + 1;
    } else {
      // An unrecognised entity keeps its "&", and scanning resumes right after it, so the rest is
      // copied as text.
      out.push_back('&');
      pos = amp + 1;
    }
  }
  // Decoding is a single pass, so "&amp;lt;" becomes "&lt;", not "<".
  text.swap(out);
}

void EscapeXmlText(std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  // Only &, < and > are replaced; quote marks pass unchanged.
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
  text.swap(out);
}

bool ConvertCharsetToUtf8(std::string& charset, std::string& text) {
  if (text.empty()) return false;
  // charset is read and may be rewritten. ISO-2022-JP text is first turned into Shift-JIS bytes,
  // and the name is changed so the lookup below uses Shift-JIS.
  if (EqualsNoCase(charset, "iso-2022-jp") && DecodeIso2022Jp(text)) charset = "shift-jis";
  // These names need no conversion and give false.
  if (charset.empty() || EqualsNoCase(charset, "utf-8") || EqualsNoCase(charset, "unknown")) return false;
  unsigned code_page = 0;
  // The ISO Latin sets are read by their own tables: their Windows
  // neighbours place other letters at 0xA0 to 0xFF.
  if (StartsWithNoCase(charset, "iso-8859-") && charset.size() == 10 && charset[9] >= '2' &&
      charset[9] <= '9') {
    // The digit at index 9 picks the table, so iso-8859-5 gives 28595. Both iso-8859-1 and
    // two-digit names such as iso-8859-15 go through CharsetToCodePage.
    code_page = 28590 + static_cast<unsigned>(charset[9] - '0');
  } else {
    code_page = CharsetToCodePage(charset);
  }
  if (code_page == 0 || code_page == kCodePageUtf8) return false;
  // 1200 is read little-endian unless the name is exactly "utf-16" (case aside), and 1201 is read
  // big-endian. A byte-order mark still wins in Ucs2ToUtf8.
  if (code_page == 1200 || code_page == 1201) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    text = Ucs2ToUtf8(bytes, code_page == 1200 && !EqualsNoCase(charset, "utf-16"));
    return true;
  }
  return CodePageToUtf8(text, code_page);
}

void JisToShiftJis(uint8_t j1, uint8_t j2, uint8_t& s1, uint8_t& s2) {
  // Example: JIS 30 21 gives s1 = 49 / 2 + 112 = 136 (0x88) and, since j1 is even, s2 = 33 + 126 =
  // 159 (0x9F). Odd rows take j2 + 31, or j2 + 32 from 96 up.
  s1 = static_cast<uint8_t>((j1 + 1) / 2 + (j1 <= 94 ? 112 : 176));
  if (j1 % 2 == 0) {
    s2 = static_cast<uint8_t>(j2 + 126);
  } else {
    s2 = static_cast<uint8_t>(j2 + (j2 >= 96 ? 32 : 31));
  }
}

bool DecodeIso2022Jp(std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool seen = false;
  bool two_byte = false;
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    // "ESC ( B" or "ESC ( J" selects single bytes, and "ESC $ @" or "ESC $ B" selects byte pairs.
    // The final letter is compared after ToUpperChar.
    if (c == kEsc && i + 2 < text.size()) {
      const char a = text[i + 1];
      const char b = ToUpperChar(text[i + 2]);
      if (a == '(' && (b == 'B' || b == 'J')) {
        two_byte = false;
        seen = true;
        i += 3;
        continue;
      }
      if (a == '$' && (b == '@' || b == 'B')) {
        two_byte = true;
        seen = true;
        i += 3;
        continue;
      }
    }
    // In pair mode, CR and LF pass unchanged, and a final lone byte is copied as it is.
    if (two_byte && c != '\r' && c != '\n' && i + 1 < text.size()) {
      uint8_t s1 = 0, s2 = 0;
      JisToShiftJis(c, static_cast<uint8_t>(text[i + 1]), s1, s2);
      out.push_back(static_cast<char>(s1));
      out.push_back(static_cast<char>(s2));
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  // The text is replaced only when an escape was recognised, so any other text comes back
  // untouched.
  if (seen) text.swap(out);
  return seen;
}

void DecodeHeaderTextToUtf8(std::string& text) {
  // Text containing ESC is first tried as ISO-2022-JP on a copy, which is kept only when an escape
  // was recognised. Otherwise the encoded words are decoded.
  if (text.find('\x1B') != std::string::npos) {
    std::string copy = text;
    if (DecodeIso2022Jp(copy)) {
      std::string charset = "shift-jis";
      ConvertCharsetToUtf8(charset, copy);
      text.swap(copy);
      return;
    }
  }
  std::string out, last;
  DecodeWords(text, out, last, [](std::string& charset, std::string& bytes) {
    // The name is copied so a rename inside ConvertCharsetToUtf8 does not change the charset
    // DecodeWords records. When conversion fails, the word's bytes stay as decoded.
    std::string name = charset;
    ConvertCharsetToUtf8(name, bytes);
  });
  text.swap(out);
}

void ConvertShiftJisText(std::string& text) {
  // Only text that is not valid UTF-8 and contains no encoded word and no ESC is taken as raw
  // Shift-JIS.
  if (!IsValidUtf8(text) && text.find("=?") == std::string::npos &&
      text.find('\x1B') == std::string::npos) {
    std::string charset = "shift-jis";
    ConvertCharsetToUtf8(charset, text);
  } else {
    DecodeHeaderTextToUtf8(text);
  }
  if (IsValidUtf8(text)) return;
  // Example: "A\xFFB" becomes "AB".
  std::string kept;
  for (size_t i = 0; i < text.size(); ++i) {
    // Keep each well-formed sequence; drop a byte that starts none.
    for (size_t length = 1; length <= 4 && i + length <= text.size(); ++length) {
      if (IsValidUtf8(std::string_view(text).substr(i, length))) {
        kept.append(text, i, length);
        i += length - 1;
        break;
      }
    }
  }
  text.swap(kept);
}

std::vector<uint8_t> DecodeEncodedWords(std::string_view value) {
  std::string text, charset;
  // The words are not converted: their raw bytes are kept, and the last word's charset labels the
  // whole text.
  const bool any = DecodeWords(value, text, charset, [](std::string&, std::string&) {});
  std::vector<uint8_t> out;
  if (!any) {
    bool plain = true;
    // Text without encoded words whose bytes all lie in 0x20 to 0x7F comes back as those bytes
    // plus a 0.
    for (char c : text) plain = plain && static_cast<uint8_t>(c) >= 0x20 && static_cast<uint8_t>(c) < 0x80;
    if (plain) {
      out.assign(text.begin(), text.end());
      out.push_back(0);
      return out;
    }
    // Any other text without encoded words is labelled utf-8.
    charset = "utf-8";
  }
  uint32_t mib = WspCharsetCode(charset);
  if (mib == 0) mib = kMibUtf8;
  std::vector<uint8_t> body;
  // The body is the charset code, an optional quote byte, the text and a 0, and it is then
  // prefixed by its length from EncodeValueLength.
  EncodeIntegerValue(mib, body);
  if (!text.empty() && static_cast<uint8_t>(text[0]) >= 0x80) body.push_back(kQuote);
  body.insert(body.end(), text.begin(), text.end());
  body.push_back(0);
  EncodeValueLength(static_cast<uint32_t>(body.size()), out);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace common
