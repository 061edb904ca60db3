/*
 * Helpers for the relay's text output. They read one line at a time from a plat::File, and they
 * write strings, either as given or escaped for markup. Before escaping, text is decoded from
 * UTF-8 into 16-bit code values. Only operator templates may embed raw markup between "[[[" and
 * "]]]". The file also has matching conversions between characters and base-62 digit values, and a
 * substring search.
 */
#include "relay/core/text_utils.h"

#include <algorithm>
#include <vector>

#include "common/strings/utf8.h"

namespace relay {

// Reads at most size - 1 bytes, capped at kMaxLineChunk, from the current position. TakeTextLine
// then picks out the line and is told whether the chunk filled its buffer. The file is then
// re-seeked to start + consumed, so the next call begins just after this line. It returns false
// when size is below 2, the position is unknown, or nothing could be read.
bool ReadFileLine(plat::File& file, std::string& line, size_t size, bool* ended_by_line_end) {
  line.clear();
  if (ended_by_line_end != nullptr) *ended_by_line_end = false;
  if (size < 2) return false;
  int64_t start = file.Position();
  if (start < 0) return false;
  size_t want = std::min(size - 1, common::kMaxLineChunk);
  std::string chunk(want, '\0');
  long got = file.Read(chunk.data(), want);
  if (got <= 0) return false;
  chunk.resize(static_cast<size_t>(got));
  size_t consumed = common::TakeTextLine(chunk, chunk.size() == want, line);
  if (ended_by_line_end != nullptr) {
    *ended_by_line_end =
        consumed > 0 && (chunk[consumed - 1] == '\r' || chunk[consumed - 1] == '\n');
  }
  file.Seek(start + static_cast<int64_t>(consumed));
  return true;
}

// Returns the full length on success and 0 on failure, never a partial count.
size_t WriteFileString(plat::File& file, std::string_view text) {
  return file.Write(text) ? text.size() : 0;
}

// Outside markup, the characters & " < > ' are escaped as entities, '$' is doubled, and a tab
// becomes a space. A code value of 128 or above becomes "&#N;". For an operator template,
// "a[[[b]]]&" gives "a<b>&amp;". A stray "]]]" at depth 0 still writes '>' and leaves depth at 0.
std::string MarkupText(std::string_view text, MarkupSource source) {
  std::u16string values = common::Utf8ToCodeValues(text, common::kNoLimit);
  const bool markup = source == MarkupSource::kOperatorTemplate;
  std::string out;
  out.reserve(values.size() + values.size() / 4);
  int depth = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    char16_t c = values[i];
    if (markup && i + 2 < values.size() && (c == u'[' || c == u']') &&
        values[i + 1] == c && values[i + 2] == c) {
      if (c == u'[') {
        out += '<';
        ++depth;
      } else {
        out += '>';
        if (depth > 0) --depth;
      }
      i += 2;
      continue;
    }
    if (depth > 0) {
      // Operator markup passes as written (a character beyond ASCII as UTF-8).
      if (c < 128) {
        out += static_cast<char>(c);
      } else {
        common::AppendUtf8(out, c);
      }
      continue;
    }
    switch (c) {
      case u'&': out += "&amp;"; break;
      case u'"': out += "&quot;"; break;
      case u'<': out += "&lt;"; break;
      case u'>': out += "&gt;"; break;
      case u'$': out += "$$"; break;
      case u'\'': out += "&apos;"; break;
      case u'\t': out += ' '; break;
      default:
        if (c >= 128) {
          out += "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

size_t WriteMarkupText(plat::File& file, std::string_view text, MarkupSource source) {
  return WriteFileString(file, MarkupText(text, source));
}

// Maps '0'-'9' to 0-9, 'A'-'Z' to 10-35 and 'a'-'z' to 36-61, the inverse of Base62DigitChar. Any
// other character gives 0, the same as '0'.
int AlnumDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return 0;
}

// Any value outside 0-61 gives '0'.
char Base62DigitChar(int value) {
  if (value >= 0 && value <= 9) return static_cast<char>('0' + value);
  if (value >= 10 && value <= 35) return static_cast<char>('A' + value - 10);
  if (value >= 36 && value <= 61) return static_cast<char>('a' + value - 36);
  return '0';
}

// An empty pattern gives npos, whereas find would return 0.
size_t FindInBuffer(std::string_view buffer, std::string_view pattern) {
  if (pattern.empty() || pattern.size() > buffer.size()) return std::string_view::npos;
  return buffer.find(pattern);
}

}  // namespace relay
