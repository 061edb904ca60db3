// The text side of the WBXML compilers: the string table, the character set
// of the input, the text encoder (inline strings, string-table references,
// entities and variable references) and the date packer. Pure functions on
// memory; no files, no shared state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <vector>

namespace gw {

// Global WBXML tokens.
inline constexpr uint8_t kWbxmlSwitchPage = 0x00;
inline constexpr uint8_t kWbxmlEnd = 0x01;
inline constexpr uint8_t kWbxmlEntity = 0x02;
inline constexpr uint8_t kWbxmlStrI = 0x03;
inline constexpr uint8_t kWbxmlLiteral = 0x04;
inline constexpr uint8_t kWbxmlExtI0 = 0x40;
inline constexpr uint8_t kWbxmlExtT0 = 0x80;
inline constexpr uint8_t kWbxmlStrT = 0x83;
inline constexpr uint8_t kWbxmlOpaque = 0xC3;
inline constexpr uint8_t kWbxmlCharsetUtf8 = 0x6A;

// Element text is encoded in pieces of at most this many bytes, each one by
// itself (its own inline strings): a limit that shows in the output.
inline constexpr size_t kMaxTextPiece = 8191;

// NUL-terminated strings addressed by the byte offset of their first byte.
class WbxmlStringTable {
 public:
  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Offset of a string equal to text (case matters), or kNotFound.
  size_t FindExact(std::string_view text) const;
  // Offset of a string equal to text without regard to case, or kNotFound.
  size_t FindNoCase(std::string_view text) const;
  // Appends text (which holds no NUL) and returns its offset.
  size_t Add(std::string_view text);
  // FindExact, else Add.
  size_t Intern(std::string_view text);

 private:
  std::vector<uint8_t> bytes_;
  // The first offset of each string, and of each string folded to one
  // case; the lengths held, so that a lookup of a length the table lacks
  // costs no hashing (the encoder asks for every tail of a value).
  std::unordered_map<std::string, size_t> exact_;
  std::unordered_map<std::string, size_t> folded_;
  std::unordered_set<size_t> lengths_;
};

// How the non-ASCII bytes of the input are read: as UTF-8, or in a Windows
// code page (0 is Windows-1252, the system's ANSI code page). Single bytes
// are converted once per object and kept.
class TextCharset {
 public:
  TextCharset(unsigned code_page, bool utf8);
  bool utf8() const { return utf8_; }
  // Byte length of the character at s[i] (never past the end of s).
  size_t CharLength(std::string_view s, size_t i) const;
  // Appends the character at s[i] as UTF-8 and returns the index after it.
  // A cut or invalid sequence is written as U+FFFD; a single byte that the
  // code page does not define is taken as the character of the same value.
  size_t AppendChar(std::string_view s, size_t i, std::vector<uint8_t>& out);

 private:
  bool IsLeadByte(uint8_t b) const;
  unsigned code_page_;
  bool utf8_;
  std::array<std::string, 128> high_;  // converted bytes 0x80..0xFF, empty until used
};

// Appends code point cp as UTF-8; surrogates and values above U+10FFFF
// become U+FFFD.
void AppendUtf8(uint32_t cp, std::vector<uint8_t>& out);

// Writes text as WBXML tokens. '$' (also "&#36;" and "&#x24;") starts a
// variable reference, "$$" is a literal '$'. The named references &amp;
// &quot; &lt; &gt; &apos; &nbsp; become ENTITY in element content and their
// character in an attribute value. A rest of the text that equals a table
// string becomes STR_T (an attribute value "MAXPTIME" never does); numeric
// references become their character (0 gives '-'); everything else goes
// into inline strings. The table is only read.
void EncodeWbxmlText(const WbxmlStringTable& table, std::string_view text,
                     std::vector<uint8_t>& out, bool attribute_mode, TextCharset& charset);
inline void EncodeWbxmlAttributeValue(const WbxmlStringTable& table, std::string_view text,
                                      std::vector<uint8_t>& out, TextCharset& charset) {
  EncodeWbxmlText(table, text, out, true, charset);
}
inline void EncodeWbxmlContent(const WbxmlStringTable& table, std::string_view text,
                               std::vector<uint8_t>& out, TextCharset& charset) {
  EncodeWbxmlText(table, text, out, false, charset);
}

// End of the next text piece that starts at from: at most max bytes, cut only
// between characters, references and variable references (one item longer
// than max makes a piece of its own). Returns from only when from is at the
// end.
size_t WbxmlTextPieceEnd(std::string_view text, size_t from, size_t max,
                         const TextCharset& charset);

// Packs the decimal digits of a date-time two to an octet (high half first,
// an odd last digit padded with 0), drops trailing zero octets but the
// first, and leaves the octets at the start of text (text is resized to
// them). Returns their number; 0 when the text had no digit.
size_t WbxmlEncodeDateTime(std::string& text);

}  // namespace gw
