// Transfer encodings and part copiers; see mime_encoding.h.
#include "common/mime/mime_encoding.h"

#include <cctype>
#include <vector>

#include "common/digest/base64.h"
#include "common/strings/strings.h"

namespace common {
namespace {

// At this many troublesome bytes, quoted-printable gives way to base64.
constexpr int kMaxProblems = 20;
constexpr size_t kMaxPlainColumn = 80;
// Counted in input characters, not output characters, before EncodeQuotedPrintable inserts a soft
// break.
constexpr size_t kQuotedPrintableLine = 79;
// Groups of 3 bytes per line, so 60 input bytes become 80 base64 characters.
constexpr size_t kBase64LineGroups = 20;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

void AppendHexByte(std::string& out, uint8_t byte) {
  out.push_back('=');
  out.push_back(HexDigitChar(byte >> 4));
  out.push_back(HexDigitChar(byte & 0x0F));
}

// One line of input starting at pos: its text (without line end) and
// whether a line end followed; pos moves past the line end.
bool NextLine(std::string_view input, size_t& pos, std::string_view& line) {
  // Example: with "ab\r\ncd", the first call gives "ab", pos 4 and true; the next call gives "cd",
  // pos 6 and false.
  const size_t lf = input.find('\n', pos);
  const size_t stop = lf == std::string_view::npos ? input.size() : lf;
  size_t text_end = stop;
  if (text_end > pos && input[text_end - 1] == '\r') --text_end;
  line = input.substr(pos, text_end - pos);
  pos = lf == std::string_view::npos ? input.size() : lf + 1;
  return lf != std::string_view::npos;
}

// Walks the lines of a part, calling take(line, had_line_end, first) for
// every line before the boundary line. The line end before the boundary is
// dropped by telling take that the previous line had none: lines are
// handed over one late.
template <typename Take>
bool WalkPart(std::string_view input, size_t& pos, std::string_view delimiter, Take take) {
  // Holding one line back lets the boundary test decide the last line's end. On a boundary, pos
  // goes back to the start of the boundary line so the caller reads it next. The result says
  // whether a boundary was found.
  bool have_previous = false;
  std::string_view previous;
  bool previous_end = false;
  while (pos < input.size()) {
    const size_t line_start = pos;
    std::string_view line;
    const bool had_end = NextLine(input, pos, line);
    if (IsBoundaryLine(line, delimiter)) {
      if (have_previous) take(previous, false);
      pos = line_start;
      return true;
    }
    if (have_previous) take(previous, previous_end);
    previous = line;
    previous_end = had_end;
    have_previous = true;
  }
  if (have_previous) take(previous, previous_end);
  return false;
}

}  // namespace

// A NUL, or a dot that opens a line, forces base64 at once. A bare CR or LF, a tab or a line
// longer than 80 characters only raise problems to at least 1, while each control or 8-bit byte
// adds one, up to kMaxProblems. Example: three 8-bit bytes give 3, which means quoted-printable,
// or sending as is when strict is set without mm7_quoted_printable_ok.
TransferEncoding ChooseTransferEncoding(std::string_view text, bool strict, bool mm7_quoted_printable_ok) {
  int problems = 0;
  size_t line_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == 0) return kBase64;
    if (c == '.' && i == line_start) return kBase64;
    // CRLF is the expected line end and adds no problem.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      line_start = i + 1;
    } else if (c == '\r' || c == '\n') {
      line_start = i + 1;
      if (problems == 0) problems = 1;
    } else if (c == '\t') {
      if (problems == 0) problems = 1;
    } else if (c < 32 || c >= 128) {
      if (problems < kMaxProblems) ++problems;
    } else if (i - line_start >= kMaxPlainColumn) {
      if (problems == 0) problems = 1;
    }
  }
  if (problems == 0) return kSendAsIs;
  if (problems >= kMaxProblems) return kBase64;
  if (strict && !mm7_quoted_printable_ok) return kSendAsIs;
  return kQuotedPrintable;
}

std::string EncodeQuotedPrintable(std::string_view bytes, bool binary, bool escape_leading_dot) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4 + 16);
  size_t column = 0;  // input characters on this line
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(bytes[i]);
    // Outside binary mode, CR, LF and CRLF each become one CRLF and restart the column.
    if (!binary && IsLineEnd(static_cast<char>(c))) {
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      out += "\r\n";
      column = 0;
      continue;
    }
    if (column == kQuotedPrintableLine) {
      out += "=\r\n";
      column = 0;
    }
    // A blank before a line end, the end of input or a soft break is escaped so that it is not
    // lost as trailing space.
    const bool next_is_end = i + 1 == bytes.size() || (!binary && IsLineEnd(bytes[i + 1])) ||
                             column + 1 == kQuotedPrintableLine;
    // ESC (27) stays literal. Every other control byte, '=', DEL and 8-bit bytes are escaped, and
    // in binary mode CR and LF are escaped too.
    bool encode = c == '=' || c >= 127 || (c < 32 && c != 27);
    if ((c == ' ' || c == '\t') && next_is_end) encode = true;
    if (c == '.' && column == 0 && escape_leading_dot) encode = true;
    if (encode) {
      AppendHexByte(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++column;
  }
  return out;
}

bool WriteQuotedPrintable(std::string_view bytes, bool binary, plat::File& file) {
  return file.Write(EncodeQuotedPrintable(bytes, binary, true));
}

std::string Base64EncodeLines(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 30 + 8);
  const size_t line_bytes = kBase64LineGroups * 3;
  // A CRLF follows every full 60-byte line, including the last one. Example: 120 bytes give two
  // lines, each ending in CRLF; 130 bytes give those two plus a short last line with no CRLF.
  for (size_t i = 0; i < bytes.size(); i += line_bytes) {
    out += Base64EncodeString(bytes.substr(i, line_bytes));
    if (bytes.size() - i >= line_bytes) out += "\r\n";
  }
  return out;
}

bool WriteBase64(std::string_view bytes, plat::File& file) { return file.Write(Base64EncodeLines(bytes)); }

void BreakLinesAfterTag(std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] != '>') continue;
    const bool cr = i + 1 < text.size() && text[i + 1] == '\r';
    // A CR, LF or CRLF that already follows the '>' is skipped, so the inserted CRLF replaces it
    // instead of adding a blank line.
    const bool lf = i + 1 + (cr ? 1 : 0) < text.size() && text[i + 1 + (cr ? 1 : 0)] == '\n';
    out += "\r\n";
    i += (cr ? 1 : 0) + (lf ? 1 : 0);
  }
  text.swap(out);
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only '=' followed by two hex digits becomes a byte. An '=' before a line end is a soft break
    // and vanishes along with the line end; any other '=' stays literal.
    if (c == '=' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else if (c == '=' && i + 1 < text.size() && IsLineEnd(text[i + 1])) {
      if (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') ++i;
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool IsBoundaryLine(std::string_view line, std::string_view delimiter) {
  if (delimiter.empty() || !StartsWithNoCase(line, delimiter)) return false;
  std::string_view rest = line.substr(delimiter.size());
  // After the case-insensitive prefix, an optional "--" and then blanks may follow. With delimiter
  // "--abc", "--abc-- " matches but "--abcd" does not.
  if (rest.substr(0, 2) == "--") rest.remove_prefix(2);
  for (char c : rest) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

bool IsFinalBoundaryLine(std::string_view line, std::string_view delimiter) {
  // Unlike IsBoundaryLine, nothing after the "--" is checked.
  return !delimiter.empty() && StartsWithNoCase(line, delimiter) &&
         line.substr(delimiter.size(), 2) == "--";
}

bool CopyPlainPart(std::string_view input, size_t& pos, std::string_view delimiter, std::string& out) {
  return WalkPart(input, pos, delimiter, [&](std::string_view line, bool had_end) {
    out += line;
    // Every line end becomes CRLF, whatever it was before; no line end is written before the
    // boundary.
    if (had_end) out += "\r\n";
  });
}

bool DecodeQuotedPrintablePart(std::string_view input, size_t& pos, std::string_view delimiter,
                               std::string& out) {
  return WalkPart(input, pos, delimiter, [&](std::string_view line, bool had_end) {
    // A doubled leading dot loses one dot, and a trailing '=' joins the line to the next one
    // without a line end.
    if (line.substr(0, 2) == "..") line.remove_prefix(1);
    const bool soft = !line.empty() && line.back() == '=';
    if (soft) line.remove_suffix(1);
    out += DecodeQuotedPrintable(line);
    if (had_end && !soft) out += "\r\n";
  });
}

bool DecodeBase64Part(std::string_view input, size_t& pos, std::string_view delimiter, std::string& out) {
  std::string pending;
  const bool ended = WalkPart(input, pos, delimiter, [&](std::string_view line, bool) {
    for (char c : line) {
      // Bytes at or below space are dropped. Only whole quartets are decoded, so a quartet split
      // across lines waits in pending; a 6-character line decodes 4 characters and keeps 2.
      if (static_cast<unsigned char>(c) > ' ') pending.push_back(c);
    }
    const size_t whole = pending.size() / 4 * 4;
    const std::vector<uint8_t> bytes = Base64Decode(std::string_view(pending).substr(0, whole));
    out.append(bytes.begin(), bytes.end());
    pending.erase(0, whole);
  });
  // Whatever is left after the walk, fewer than 4 characters, is decoded as it is.
  const std::vector<uint8_t> rest = Base64Decode(pending);
  out.append(rest.begin(), rest.end());
  return ended;
}

}  // namespace common
