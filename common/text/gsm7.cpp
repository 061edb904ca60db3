// GSM 03.38 default alphabet tables, conversion and septet packing.
#include "common/text/gsm7.h"

#include "common/strings/strings.h"
#include "common/strings/utf8.h"

namespace common {
namespace {

// Placeholder for any character that has no mapping. It is also the ASCII code of '-', which the
// alphabet holds at code 0x2D.
constexpr uint8_t kDash = 0x2D;

// Greek capitals of the default alphabet: code value and GSM code.
struct GreekCapital {
  char16_t value;
  uint8_t code;
};
// Searched linearly in both directions. The codes are 0x10 and 0x12 to 0x1A, so 0x11 (underscore)
// and the escape 0x1B are not among them.
constexpr GreekCapital kGreekCapitals[] = {
    {0x0394, 0x10}, {0x03A6, 0x12}, {0x0393, 0x13}, {0x039B, 0x14}, {0x03A9, 0x15},
    {0x03A0, 0x16}, {0x03A8, 0x17}, {0x03A3, 0x18}, {0x0398, 0x19}, {0x039E, 0x1A},
};

// Hex pairs up to the first non-hex character; an odd last digit is the high
// nibble of a last octet.
std::vector<uint8_t> ParseHexOctets(std::string_view hex) {
  std::vector<uint8_t> octets;
  octets.reserve(hex.size() / 2 + 1);
  size_t i = 0;
  while (i < hex.size()) {
    const int high = ParseHexDigit(hex[i]);
    if (high < 0) break;
    // A missing or non-hex second digit turns the high digit into a last octet with a zero low
    // nibble, so "ABC" gives {0xAB, 0xC0}.
    const int low = i + 1 < hex.size() ? ParseHexDigit(hex[i + 1]) : -1;
    if (low < 0) {
      octets.push_back(static_cast<uint8_t>(high << 4));
      break;
    }
    octets.push_back(static_cast<uint8_t>((high << 4) | low));
    i += 2;
  }
  return octets;
}

void AppendHexOctet(std::string& out, uint8_t octet) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Upper-case digits, high nibble first.
  out.push_back(kDigits[octet >> 4]);
  out.push_back(kDigits[octet & 0x0F]);
}

// Zero bits that bring the header up to a septet boundary: 6 octets give 1, 7 give 0, 1 gives 6,
// and 0 (no header) gives 0.
size_t FillBits(size_t header_octets) { return (7 - header_octets % 7) % 7; }

}  // namespace

// clang-format off
constexpr std::array<uint8_t, 128> kGsmToLatin1Table = {
    '@',  0xA3, '$',  0xA5, 0xE8, 0xE9, 0xF9, 0xEC, 0xF2, 0xC7, '\n', 0xD8, 0xF8, '\r', 0xC5, 0xE5,
    '-',  '_',  '-',  '-',  '-',  '-',  '-',  '-',  '-',  '-',  '-',  '-',  0xC6, 0xE6, 0xDF, 0xC9,
    ' ',  '!',  '"',  '#',  0xA4, '%',  '&',  '\'', '(',  ')',  '*',  '+',  ',',  '-',  '.',  '/',
    '0',  '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8',  '9',  ':',  ';',  '<',  '=',  '>',  '?',
    0xA1, 'A',  'B',  'C',  'D',  'E',  'F',  'G',  'H',  'I',  'J',  'K',  'L',  'M',  'N',  'O',
    'P',  'Q',  'R',  'S',  'T',  'U',  'V',  'W',  'X',  'Y',  'Z',  0xC4, 0xD6, 0xD1, 0xDC, 0xA7,
    0xBF, 'a',  'b',  'c',  'd',  'e',  'f',  'g',  'h',  'i',  'j',  'k',  'l',  'm',  'n',  'o',
    'p',  'q',  'r',  's',  't',  'u',  'v',  'w',  'x',  'y',  'z',  0xE4, 0xF6, 0xF1, 0xFC, 0xE0,
};
// clang-format on

// The form feed at 0x0A is deliberately not decoded: it has no place in a
// message text line.
constexpr std::array<uint8_t, 128> kGsmExtensionToLatin1Table = [] {
  std::array<uint8_t, 128> t{};
  // Every extension code not set below decodes to "-", including 0x0A.
  t.fill(kDash);
  t[0x14] = '^';
  t[0x28] = '{';
  t[0x29] = '}';
  t[0x2F] = '\\';
  t[0x3C] = '[';
  t[0x3D] = '~';
  t[0x3E] = ']';
  t[0x40] = '|';
  // 0x80 doubles as a marker: GsmToUtf8 turns it into U+20AC, while GsmToLatin1 writes the byte
  // itself.
  t[0x65] = 0x80;
  return t;
}();

constexpr std::array<uint8_t, 256> kLatin1ToGsmExtensionTable = [] {
  // Zero means "no extension character". No extension code used here is 0, so the value cannot be
  // confused with a real code.
  std::array<uint8_t, 256> t{};
  t['^'] = 0x14;
  t['{'] = 0x28;
  t['}'] = 0x29;
  t['\\'] = 0x2F;
  t['['] = 0x3C;
  t['~'] = 0x3D;
  t[']'] = 0x3E;
  t['|'] = 0x40;
  t[0x80] = 0x65;  // Windows-1252 euro
  // Several bytes share an extension code, so decoding 0x3D or 0x40 gives back '~' or '|', never
  // these bytes.
  t[0x98] = 0x3D;  // Windows-1252 small tilde
  t[0xA6] = 0x40;  // broken bar
  return t;
}();

constexpr std::array<uint8_t, 256> kLatin1ToGsmTable = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kDash);
  // The alphabet's own characters, read back from the decoding table.
  for (int code = 0; code < 128; ++code) {
    const uint8_t c = kGsmToLatin1Table[code];
    // Entries that decode to "-" (Greek capitals, the escape, 0x2D itself) are skipped so that '-'
    // cannot map to a Greek code. '_' is skipped too, and both characters are set explicitly just
    // below.
    if (c != kDash && c != '_' && code != kGsmEscape) t[c] = static_cast<uint8_t>(code);
  }
  t['-'] = 0x2D;
  t['_'] = 0x11;
  for (int c = 0; c < 256; ++c) {
    // Runs after the base pass so that extension characters win. The escape value tells Utf8ToGsm
    // to take the second septet from kLatin1ToGsmExtensionTable.
    if (kLatin1ToGsmExtensionTable[c] != 0) t[c] = kGsmEscape;
  }
  // Transliterations: the nearest character the alphabet holds.
  auto map = [&t](const char* from, char to) {
    for (const char* p = from; *p != '\0'; ++p) t[static_cast<uint8_t>(*p)] = static_cast<uint8_t>(to);
  };
  t[0xE7] = 0x09;  // c cedilla -> C cedilla
  map("\xC0\xC1\xC2\xC3", 'A');
  map("\xC8\xCA\xCB", 'E');
  map("\xCC\xCD\xCE\xCF", 'I');
  map("\xD0", 'D');
  map("\xD2\xD3\xD4\xD5", 'O');
  map("\xD9\xDA\xDB", 'U');
  map("\xDD", 'Y');
  map("\xE1\xE2\xE3\xAA", 'a');
  map("\xEA\xEB", 'e');
  map("\xED\xEE\xEF", 'i');
  map("\xF0", 'd');
  map("\xF3\xF4\xF5\xB0", 'o');
  map("\xFA\xFB\xB5", 'u');
  map("\xFD\xFF", 'y');
  map("\xD7", 'x');
  map("\xA2\xA9", 'c');
  map("\xAE", 'R');
  map("\xB2", '2');
  map("\xB3", '3');
  map("\xB9", '1');
  map("\xBA", '0');
  // Keys are code values, so a character is transliterated only if its code value is below 0x100.
  // U+2019 is not, and it becomes "-".
  map("`\xB4\x82\x8B\x91\x92\x9B", '\'');
  map("\xAB\xBB\x84\x93\x94", '"');
  map("\xB7\x85\x95", '.');
  map("\xA0", ' ');
  map("\x83", 'f');
  map("\x86", 't');
  map("\x8A", 'S');
  map("\x8C", 'O');
  map("\x8E", 'Z');
  map("\x9A", 's');
  map("\x9C", 'o');
  map("\x9E", 'z');
  map("\x9F", 'Y');
  // Control characters other than LF and CR, and DEL, have no place.
  for (int c = 0; c < 0x20; ++c) {
    // Runs after every pass above, so these entries end as "-" whatever those passes wrote. LF and
    // CR keep GSM codes 0x0A and 0x0D.
    if (c != '\n' && c != '\r') t[c] = kDash;
  }
  t[0x7F] = kDash;
  // ASCII characters whose GSM code differs from their byte.
  t['@'] = 0x00;
  t['$'] = 0x02;
  return t;
}();

Septets Utf8ToGsm(std::string_view text, size_t septet_limit) {
  const std::u16string values = Utf8ToCodeValues(text, kNoLimit);
  Septets out;
  // Only a first guess at the size: an escape pair takes two septets for one code value.
  out.reserve(values.size());
  size_t i = 0;
  while (i < values.size()) {
    // The loop relies on NextCodePoint to move i forward.
    const char32_t v = NextCodePoint(values, i);
    uint8_t code = kDash;
    uint8_t extension = 0;
    if (v <= 0xFF) {
      code = kLatin1ToGsmTable[v];
      // Only an escape result needs the second lookup; every other result is a single septet.
      if (code == kGsmEscape) extension = kLatin1ToGsmExtensionTable[v];
    } else if (v == 0x20AC) {
      code = kGsmEscape;
      extension = 0x65;
    } else {
      // Any other value above 0xFF stays "-" unless it is one of the Greek capitals.
      for (const GreekCapital& g : kGreekCapitals) {
        if (g.value == v) code = g.code;
      }
    }
    const size_t needed = code == kGsmEscape ? 2 : 1;
    // Whole characters only: for "ab€" with limit 3, out holds 2 septets and the euro needs 2
    // more, 4 > 3, so the result is 61 62 and conversion stops.
    if (septet_limit != 0 && out.size() + needed > septet_limit) break;
    out.push_back(code);
    if (code == kGsmEscape) out.push_back(extension);
  }
  return out;
}

// Passing the cap as the limit makes the count stop there: 20000 'a' report 16383.
size_t GsmLength(std::string_view text) { return Utf8ToGsm(text, kMaxGsmLength).size(); }

std::string GsmToUtf8(std::span<const uint8_t> septets) {
  std::string out;
  out.reserve(septets.size() + 8);
  for (size_t i = 0; i < septets.size(); ++i) {
    const uint8_t code = septets[i];
    // Codes above 0x7F would index past the 128-entry tables, so they are dropped.
    if (code > 0x7F) continue;
    if (code == kGsmEscape) {
      // A final escape yields "-" once and ends decoding.
      if (i + 1 >= septets.size()) {
        out.push_back('-');  // an escape with nothing after it
        break;
      }
      const uint8_t extension = septets[++i];
      // An extension code above 0x7F is outside the table and also gives "-".
      const uint8_t c = extension < 0x80 ? kGsmExtensionToLatin1Table[extension] : kDash;
      if (c == 0x80) {
        AppendUtf8(out, 0x20AC);
      } else {
        // The remaining extension values are ASCII, so one byte is valid UTF-8.
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    // Greek codes are tried before the table, which holds "-" for them.
    bool greek = false;
    for (const GreekCapital& g : kGreekCapitals) {
      if (g.code == code) {
        AppendUtf8(out, g.value);
        greek = true;
        break;
      }
    }
    // Each Latin-1 byte is encoded as its code point: 0xE9 becomes C3 A9.
    if (!greek) AppendUtf8(out, kGsmToLatin1Table[code]);
  }
  return out;
}

std::string GsmToLatin1(std::span<const uint8_t> septets) {
  std::string out;
  out.reserve(septets.size());
  for (size_t i = 0; i < septets.size(); ++i) {
    const uint8_t code = septets[i];
    if (code > 0x7F) continue;
    if (code == kGsmEscape) {
      if (i + 1 >= septets.size()) {
        out.push_back('-');
        break;
      }
      const uint8_t extension = septets[++i];
      // Unlike GsmToUtf8, the 0x80 marker is written as it is.
      out.push_back(static_cast<char>(extension < 0x80 ? kGsmExtensionToLatin1Table[extension] : kDash));
      continue;
    }
    // Greek codes fall through to the table's "-".
    out.push_back(static_cast<char>(kGsmToLatin1Table[code]));
  }
  return out;
}

std::string PackSeptetsHex(std::span<const uint8_t> septets, size_t header_octets) {
  std::string out;
  if (septets.empty()) return out;
  const size_t fill = FillBits(header_octets);
  const size_t total_bits = fill + 7 * septets.size();
  // Two hex digits per octet, with octets rounded up: "hello" with no header is 35 bits, 5 octets,
  // 10 digits.
  out.reserve((total_bits + 7) / 8 * 2);
  uint32_t accumulator = 0;  // bits not yet written, lowest first
  size_t pending = fill;     // fill bits are zeros already in the accumulator
  for (uint8_t septet : septets) {
    // pending is below 8 here, so the accumulator never holds more than 14 bits.
    accumulator |= static_cast<uint32_t>(septet & 0x7F) << pending;
    pending += 7;
    while (pending >= 8) {
      AppendHexOctet(out, static_cast<uint8_t>(accumulator & 0xFF));
      accumulator >>= 8;
      pending -= 8;
    }
  }
  // The last partial octet is written with zero high bits: {0x41, 0x00} gives 41 then 00, since
  // the second septet spans bits 7 to 13.
  if (pending > 0) AppendHexOctet(out, static_cast<uint8_t>(accumulator & 0xFF));
  return out;
}

Septets UnpackSeptets(std::string_view hex, size_t max_septets, size_t header_octets) {
  const std::vector<uint8_t> octets = ParseHexOctets(hex);
  Septets out;
  const size_t fill = FillBits(header_octets);
  const size_t total_bits = octets.size() * 8;
  // Bit positions count from the first user-data octet, so the fill bits are stepped over.
  size_t bit = fill;
  // Only a whole septet is read; a trailing fragment shorter than 7 bits is ignored.
  while (bit + 7 <= total_bits && out.size() < max_septets) {
    const size_t index = bit / 8;
    const size_t shift = bit % 8;
    uint32_t window = octets[index];
    // A septet can straddle two octets: at bit 7 it takes the top bit of octet 0 and six bits of
    // octet 1.
    if (index + 1 < octets.size()) window |= static_cast<uint32_t>(octets[index + 1]) << 8;
    out.push_back(static_cast<uint8_t>((window >> shift) & 0x7F));
    bit += 7;
  }
  // A sender with seven octets' worth of room for an eighth septet and no
  // character to put there leaves it 0.
  const bool read_to_end = bit + 7 > total_bits;
  // read_to_end rules out a stop caused by max_septets. For example, "41E19058341E01" with no
  // header is 7 octets, 56 bits, 8 septets; the last one is 0 and is dropped. With max_septets 3
  // the loop stops early and nothing is dropped.
  if (read_to_end && !out.empty() && (header_octets + octets.size()) % 7 == 0 && out.back() == 0) {
    out.pop_back();
  }
  return out;
}

std::string UnpackSeptetsHex(std::string_view hex, size_t header_octets) {
  // At most kMaxUnpackedSeptets septets are decoded, however long the hex is.
  return GsmToUtf8(UnpackSeptets(hex, kMaxUnpackedSeptets, header_octets));
}

std::string UnpackSeptetsHexToText(std::string_view hex, size_t header_octets) {
  return GsmToLatin1(UnpackSeptets(hex, kMaxUnpackedSeptets, header_octets));
}

}  // namespace common
