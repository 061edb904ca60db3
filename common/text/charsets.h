// Character sets of mail and MMS headers: UCS-2 bytes to UTF-8, XML
// entities, charset-named text to UTF-8 (through common/text/code_pages),
// ISO-2022-JP, RFC 2047 encoded words to UTF-8 or to the WSP
// Encoded-string-value form. Pure functions over growable strings: nothing
// is cut at a fixed size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Big-endian UCS-2/UTF-16 bytes as UTF-8. A leading BOM (FE FF or FF FE)
// sets the byte order and is dropped; a surrogate pair becomes one 4-byte
// sequence; a lone surrogate becomes U+FFFD; an odd last byte is ignored.
// Decoding stops at a 0 unit. little_endian reads units without a BOM as
// little-endian ("utf-16le").
std::string Ucs2ToUtf8(std::span<const uint8_t> bytes, bool little_endian = false);

// Replaces "&#NNN;", "&#xHH;" and the entities quot, amp, apos, lt, gt, nbsp
// and shy (case-insensitive) by their UTF-8. "&#0;", surrogates, values
// beyond U+10FFFF, unknown names and an "&" without ";" stay as written.
void DecodeXmlEntities(std::string& text);

// "&", "<" and ">" as "&amp;", "&lt;" and "&gt;".
void EscapeXmlText(std::string& text);

// Text in the named charset rewritten as UTF-8. "ISO-2022-JP" text that
// holds its escapes is read as Shift-JIS and the name becomes "shift-jis".
// False, text unchanged, for an empty text, "utf-8", "unknown" or a name
// without a code page.
bool ConvertCharsetToUtf8(std::string& charset, std::string& text);

// ISO-2022-JP escapes (ESC "(B", "(J", "$@", "$B") removed and the two-byte
// stretches rewritten as Shift-JIS. True when an escape was seen.
bool DecodeIso2022Jp(std::string& text);

// One JIS X 0208 pair as a Shift-JIS pair.
void JisToShiftJis(uint8_t j1, uint8_t j2, uint8_t& s1, uint8_t& s2);

// A mail header text as UTF-8: ISO-2022-JP text through Shift-JIS, else each
// RFC 2047 word decoded and converted from its charset (a word of an unknown
// charset keeps its decoded bytes). White space between two adjacent encoded
// words is dropped; other text between words is kept.
void DecodeHeaderTextToUtf8(std::string& text);

// A header line of a stored message as UTF-8: text that is not UTF-8 and
// holds no encoded word is taken as raw Shift-JIS as a whole; otherwise as
// DecodeHeaderTextToUtf8. Bytes that still do not decode are dropped, so
// the result is always well-formed UTF-8.
void ConvertShiftJisText(std::string& text);

// A mail header value as a WSP Encoded-string-value: plain ASCII without
// encoded words stays a Text-string (quote octet 0x7F first when it would
// begin with 0x80 or above, NUL last); otherwise Value-length, the charset's
// MIBenum as an Integer-value (utf-8 when the words' charset is unknown, or
// when there are no words but 8-bit or control bytes), the text (with the
// quote octet when it begins with 0x80 or above) and a NUL. The text is the
// words' decoded bytes, not converted.
std::vector<uint8_t> DecodeEncodedWords(std::string_view value);

}  // namespace common
