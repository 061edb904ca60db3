// Small text routines: searches, trimming, hexadecimal digits, settings,
// hosts and paths, phone numbers, lists, file-line cutting, printf into a
// string and hex dumps.
#include "common/strings/strings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/strings/log.h"
#include "common/strings/safe_text.h"

namespace common {

// ---- Characters and substrings -------------------------------------------

char ToUpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

namespace {

char ToLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToUpperChar(a[i]) != ToUpperChar(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

size_t SkipSpaces(std::string_view text, size_t pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos < text.size() ? pos : text.size();
}

size_t SkipBlanks(std::string_view text, size_t pos) {
  while (pos < text.size() && text[pos] != '\0' &&
         static_cast<unsigned char>(text[pos]) <= 32) {
    ++pos;
  }
  return pos < text.size() ? pos : text.size();
}

namespace {

// Plain case-insensitive search for word at or after from. The candidates
// are found with memchr, which scans many bytes at a time: requests of tens
// of KB are searched for boundaries and header names several times each.
// The anchor is the word's first character that is no ASCII letter, when it
// has one ("=" of "password=", ":" of "authorization: basic "): one case,
// and rarer in text than a letter; else both cases of the first character.
size_t FindPlainNoCase(std::string_view text, std::string_view word, size_t from) {
  if (from > text.size()) return kNone;
  if (word.empty()) return from;
  if (word.size() > text.size() - from) return kNone;
  const char* const base = text.data();
  const size_t last = text.size() - word.size();  // the last start that fits
  size_t anchor = 0;
  while (anchor < word.size() && ToUpperChar(word[anchor]) != ToLowerChar(word[anchor])) ++anchor;
  if (anchor < word.size()) {
    const char c = word[anchor];
    for (size_t i = from + anchor; i <= last + anchor;) {
      const void* at = std::memchr(base + i, c, last + anchor + 1 - i);
      if (at == nullptr) return kNone;
      const size_t hit = static_cast<size_t>(static_cast<const char*>(at) - base);
      const size_t start = hit - anchor;
      if (EqualsNoCase(text.substr(start, anchor), word.substr(0, anchor)) &&
          EqualsNoCase(text.substr(hit + 1, word.size() - anchor - 1), word.substr(anchor + 1))) {
        return start;
      }
      i = hit + 1;
    }
    return kNone;
  }
  const char upper = ToUpperChar(word[0]);
  const char lower = ToLowerChar(upper);
  // The next position of each case at or after i, or kNone; each is looked
  // for again only once i has passed it.
  auto next = [&](char c, size_t i) -> size_t {
    const void* at = std::memchr(base + i, c, last + 1 - i);
    return at == nullptr ? kNone : static_cast<size_t>(static_cast<const char*>(at) - base);
  };
  size_t at_upper = next(upper, from);
  size_t at_lower = lower == upper ? kNone : next(lower, from);
  for (;;) {
    const size_t i = std::min(at_upper, at_lower);
    if (i == kNone) return kNone;
    if (EqualsNoCase(text.substr(i + 1, word.size() - 1), word.substr(1))) return i;
    if (i == last) return kNone;
    if (at_upper == i) at_upper = next(upper, i + 1);
    if (at_lower == i) at_lower = next(lower, i + 1);
  }
}

// Search for a placeholder word ("@@Name@@") only at placeholder openings.
size_t FindPlaceholder(std::string_view text, std::string_view word, size_t from) {
  size_t pos = from;
  while (pos < text.size()) {
    size_t open = text.find("@@", pos);
    if (open == kNone) return kNone;
    while (open + 2 < text.size() && text[open + 2] == '@') ++open;
    if (open + word.size() <= text.size() &&
        EqualsNoCase(text.substr(open, word.size()), word)) {
      return open;
    }
    // Not ours: go on after the closing "@@" of this placeholder.
    size_t close = text.find("@@", open + 2);
    if (close == kNone) return kNone;
    pos = close + 2;
  }
  return kNone;
}

}  // namespace

size_t FindNoCase(std::string_view text, std::string_view word, size_t from) {
  size_t at = FindPlainNoCase(text, word, from);
  return at == kNone ? kNone : at + word.size();
}

size_t FindToken(std::string_view text, std::string_view word, size_t from) {
  if (from > text.size()) return kNone;
  if (word.size() >= 2 && word[0] == '@' && word[1] == '@') {
    return FindPlaceholder(text, word, from);
  }
  return FindPlainNoCase(text, word, from);
}

std::string_view TrimRightView(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    unsigned char c = static_cast<unsigned char>(text[end - 1]);
    if (c == 0 || c > 32) break;
    --end;
  }
  return text.substr(0, end);
}

void TrimRight(std::string& text) { text.resize(TrimRightView(text).size()); }

void CutAtBlank(std::string& text) {
  size_t space = text.find(' ');
  if (space != std::string::npos) text.resize(space);
}

size_t FindBytes(std::string_view buffer, std::string_view sought) {
  return buffer.find(sought);
}

void CutAtUtf8Boundary(std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return;
  size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the character that
  // the cut falls into (at most three of them belong to one character).
  size_t start = cut;
  int steps = 0;
  while (start > 0 && steps < 3 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
    ++steps;
  }
  unsigned char lead = static_cast<unsigned char>(text[start]);
  if ((lead & 0xC0) == 0x80) {
    // Not UTF-8 here at all: a plain byte cut.
    text.resize(cut);
    return;
  }
  size_t length = 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
  }
  // The character starting at start would end past the cut: drop it whole.
  if (start + length > cut) cut = start;
  text.resize(cut);
}

// ---- Settings, hosts and paths -------------------------------------------

bool IsTrueValue(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == 'Y' || text[0] == 'y' || text[0] == '1') return true;
  return EqualsNoCase(text, "TRUE") || EqualsNoCase(text, "On");
}

bool SplitHostPort(std::string_view text, std::string& host, int& port) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    host.assign(text);
    return false;
  }
  host.assign(text.substr(0, colon));
  long value = 0;
  for (size_t i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 65535) {
      value = 0;
      break;
    }
  }
  port = static_cast<int>(value);
  return true;
}

std::string GetHostFromUrl(std::string_view url) {
  if (StartsWithNoCase(url, "http://")) {
    url.remove_prefix(7);
  } else if (StartsWithNoCase(url, "https://")) {
    url.remove_prefix(8);
  }
  size_t end = url.find_first_of("\\/");
  return std::string(url.substr(0, end));
}

std::string SplitPath(std::string_view path) {
  size_t separator = path.find_last_of("\\/");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string GetFileNameFromPath(std::string_view path) { return SplitPath(path); }

void NormalisePhoneNumber(std::string& number, std::string* suffix) {
  const size_t start = (!number.empty() && number[0] == '+') ? 1 : 0;
  size_t colon = number.rfind(':');
  if (colon != std::string::npos && colon >= start) {
    if (suffix != nullptr && suffix->empty()) suffix->assign(number, colon + 1);
    number.resize(colon);
  }
  std::string out(number, 0, start);
  for (size_t i = start; i < number.size(); ++i) {
    if (number[i] >= '0' && number[i] <= '9') out.push_back(number[i]);
  }
  number.swap(out);
}

bool IsNameInList(std::string_view value, std::string_view list) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string_view entry = list.substr(pos, comma == kNone ? kNone : comma - pos);
    if (EqualsNoCase(entry, value)) return true;
    if (comma == kNone) break;
    pos = SkipSpaces(list, comma + 1);
  }
  return false;
}

// ---- Numbers ---------------------------------------------------------------

int32_t DecimalValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) {
      value = int64_t{INT32_MAX} + 1;
      break;
    }
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// ---- Hexadecimal -----------------------------------------------------------

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

char HexDigitChar(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return value < 16 ? kDigits[value] : '0';
}

std::string HexOfBytes(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += HexDigitChar(c >> 4);
    hex += HexDigitChar(c & 0x0F);
  }
  return hex;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int ParseHexDigit(char c) { return IsHexDigit(c) ? HexDigitValue(c) : -1; }

uint32_t HexToInt(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    if (!IsHexDigit(c)) break;
    value = (value << 4) | static_cast<uint32_t>(HexDigitValue(c));
  }
  return value;
}

uint8_t HexPairToByte(std::string_view text, size_t& pos) {
  int value = 0;
  for (int digit = 0; digit < 2; ++digit) {
    value <<= 4;
    if (pos < text.size() && text[pos] != '\0') {
      value |= HexDigitValue(text[pos]);
      ++pos;
    }
  }
  return static_cast<uint8_t>(value);
}

void HexEncode(std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != 0x1B) || byte == '=' || byte >= 0x80) {
      out.push_back('=');
      out.push_back(HexDigitChar(byte >> 4));
      out.push_back(HexDigitChar(byte & 0x0F));
    } else {
      out.push_back(c);
    }
  }
  text.swap(out);
}

// ---- Line breaks -----------------------------------------------------------

void EscapeCrLf(std::string& text, size_t from) {
  if (from >= text.size()) return;
  // Two memchr scans: find_first_of looks at each byte against the set one
  // by one, and every debug line (a request dump of 4 KB among them) passes
  // here, nearly always without either byte.
  const char* rest = text.data() + from;
  const size_t size = text.size() - from;
  if (std::memchr(rest, '\n', size) == nullptr && std::memchr(rest, '\r', size) == nullptr) {
    return;
  }
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text, 0, from);
  for (char c : std::string_view(rest, size)) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  text.swap(out);
}

void UnescapeCrLf(std::string& text) {
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      text[out++] = text[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      text[out++] = text[i];
    }
  }
  text.resize(out);
}

// ---- Text lines of a file --------------------------------------------------

size_t TakeTextLine(std::string_view chunk, bool filled_limit, std::string& line) {
  line.clear();
  if (chunk.size() > kMaxLineChunk) chunk = chunk.substr(0, kMaxLineChunk);
  size_t line_end = kNone;
  size_t consumed = 0;
  std::string text(chunk);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\r') {
        text[i] = ' ';  // CR CR: the first becomes a space, scan on
        continue;
      }
      line_end = i;
      consumed = (i + 1 < text.size() && text[i + 1] == '\n') ? i + 2 : i + 1;
      break;
    }
    if (text[i] == '\n') {
      line_end = i;
      consumed = i + 1;
      break;
    }
  }
  if (line_end == kNone) {
    line_end = text.size();
    consumed = text.size();
    if (filled_limit) {
      size_t space = text.rfind(' ');
      if (space != std::string::npos) {
        line_end = space + 1;
        consumed = space + 1;
      }
    }
  }
  size_t start = 0;
  while (start < line_end && text[start] == 0x1A) ++start;
  line.assign(text, start, line_end - start);
  return consumed;
}

// ---- Formatting ------------------------------------------------------------

bool VFormatString(std::string& out, const char* format, va_list args) {
  // Most lines fit the stack buffer; a longer one is formatted a second time
  // into a string of the size the first pass asked for.
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(small, sizeof small, format, args);
  if (needed < 0) {
    va_end(copy);
    return false;
  }
  if (static_cast<size_t>(needed) < sizeof small) {
    va_end(copy);
    out.assign(small, static_cast<size_t>(needed));
    return true;
  }
  std::string big(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  big.resize(static_cast<size_t>(needed));
  out = std::move(big);
  return true;
}

// ---- Debug hex dump --------------------------------------------------------

std::vector<std::string> HexDumpLines(std::string_view data) {
  std::vector<std::string> lines;
  for (size_t offset = 0; offset < data.size(); offset += 16) {
    std::string line(78, ' ');
    for (size_t k = 0; k < 16 && offset + k < data.size(); ++k) {
      unsigned char byte = static_cast<unsigned char>(data[offset + k]);
      size_t column = k * 3 + (k >= 8 ? 2 : 0);
      line[column] = HexDigitChar(byte >> 4);
      line[column + 1] = HexDigitChar(byte & 0x0F);
      line[60 + k] = (byte < 32 || byte > 126) ? ' ' : static_cast<char>(byte);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void DebugHexDump(const char* tag, std::string_view data) {
  if (!LogDetail()) return;
  LogF(tag, "Packet Length is %u bytes", static_cast<unsigned>(data.size()));
  // The dump shows its bytes as characters too, 16 a line: a password of a
  // form or a URL is masked while it is still whole, as a line of text is.
  for (const std::string& line : HexDumpLines(MaskSecrets(data.substr(0, kMaxHexDumpBytes)))) {
    Log(tag, line.c_str());
  }
  if (data.size() > kMaxHexDumpBytes) {
    LogF(tag, "%u more bytes not shown", static_cast<unsigned>(data.size() - kMaxHexDumpBytes));
  }
}

}  // namespace common
