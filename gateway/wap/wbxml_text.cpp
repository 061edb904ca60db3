// Text encoding of the WBXML compilers: string table, input character set,
// inline strings, references and variables, dates.
#include "gateway/wap/wbxml_text.h"

#include "common/strings/strings.h"
#include "common/text/code_pages.h"
#include "common/wsp/wsp_codec.h"

namespace gw {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kPastUnicode = 0x110000;

struct NamedReference {
  std::string_view text;
  uint8_t code;
};
constexpr NamedReference kNamedReferences[] = {
    {"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'},
    {"&gt;", '>'},  {"&apos;", '\''}, {"&nbsp;", 0xA0},
};

enum VariableMode : uint8_t { kEscape = 0, kUnescape = 1, kNoEscape = 2 };

struct ModeWord {
  std::string_view word;
  VariableMode mode;
};
// Tried in this order, so the long words win over their first letters.
constexpr ModeWord kModeWords[] = {
    {"noesc", kNoEscape}, {"n", kNoEscape},   {"escape", kEscape}, {"esc", kEscape},
    {"e", kEscape},       {"unesc", kUnescape}, {"u", kUnescape},
};

bool IsVariableNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view Rest(std::string_view s, size_t i) { return s.substr(i); }

// The value of a decimal or hex digit; -1 for any other byte.
int DigitValue(char c, bool hex) {
  if (hex) return common::ParseHexDigit(c);
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

// A numeric reference "&#" decimal digits or "&#x" hex digits, optional ';',
// at s[i]. Returns its end, or 0 when there is none; value saturates past
// U+10FFFF.
size_t ParseNumericReference(std::string_view s, size_t i, uint32_t& value) {
  if (s.size() - i < 3 || s[i] != '&' || s[i + 1] != '#') return 0;
  size_t j = i + 2;
  const bool hex = s[j] == 'x' || s[j] == 'X';
  if (hex) ++j;
  const size_t first = j;
  value = 0;
  for (; j < s.size(); ++j) {
    int digit = DigitValue(s[j], hex);
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    if (value > kPastUnicode) value = kPastUnicode;
  }
  if (j == first) return 0;
  if (j < s.size() && s[j] == ';') ++j;
  return j;
}

// Length of the "&#36;" or "&#x24;" at s[i] (any case), else 0.
size_t DollarReferenceLength(std::string_view s, size_t i) {
  if (common::StartsWithNoCase(Rest(s, i), "&#36;")) return 5;
  if (common::StartsWithNoCase(Rest(s, i), "&#x24;")) return 6;
  return 0;
}

const NamedReference* FindNamedReference(std::string_view s, size_t i) {
  for (const NamedReference& ref : kNamedReferences)
    if (common::StartsWithNoCase(Rest(s, i), ref.text)) return &ref;
  return nullptr;
}

struct Variable {
  std::vector<uint8_t> name;
  VariableMode mode = kNoEscape;
};

// The variable reference whose '$' stands just before s[j]: an optional '(',
// the name (letters, digits, '_' and numeric references), an optional ':'
// and mode word, and after '(' an optional ')'. Returns its end.
size_t ParseVariable(std::string_view s, size_t j, Variable& v) {
  const bool paren = j < s.size() && s[j] == '(';
  if (paren) ++j;
  while (j < s.size()) {
    if (IsVariableNameChar(s[j])) {
      v.name.push_back(static_cast<uint8_t>(s[j++]));
      continue;
    }
    uint32_t value = 0;
    size_t end = ParseNumericReference(s, j, value);
    if (end == 0) break;
    if (value != 0) {
      if (value < 0x80) v.name.push_back(static_cast<uint8_t>(value));
      else AppendUtf8(value, v.name);
    }
    j = end;
  }
  if (j < s.size() && s[j] == ':') {
    ++j;
    for (const ModeWord& m : kModeWords) {
      if (common::StartsWithNoCase(Rest(s, j), m.word)) {
        v.mode = m.mode;
        j += m.word.size();
        break;
      }
    }
  }
  if (paren && j < s.size() && s[j] == ')') ++j;
  return j;
}

// Length of the well-formed UTF-8 sequence at s[i]; 0 when it is cut or
// invalid, with bad set to the bytes that one U+FFFD replaces.
size_t Utf8SequenceLength(std::string_view s, size_t i, size_t& bad) {
  const uint8_t c = static_cast<uint8_t>(s[i]);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  size_t k = 1;
  for (; k < n && i + k < s.size(); ++k) {
    const uint8_t b = static_cast<uint8_t>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
  }
  if (k == n) return n;
  bad = k;
  return 0;
}

// Length of one text item at s[i]: a variable reference, "$$", a named or
// numeric reference, or one character. The encoder takes the same items.
size_t TextItemLength(std::string_view s, size_t i, const TextCharset& charset) {
  size_t dollar = DollarReferenceLength(s, i);
  if (dollar == 0 && s[i] == '$') dollar = 1;
  if (dollar > 0) {
    const size_t j = i + dollar;
    if (j < s.size() && s[j] == '$') return dollar + 1;
    Variable v;
    return ParseVariable(s, j, v) - i;
  }
  if (s[i] == '&') {
    if (const NamedReference* ref = FindNamedReference(s, i)) return ref->text.size();
    uint32_t value = 0;
    if (size_t end = ParseNumericReference(s, i, value)) return end - i;
    return 1;
  }
  return charset.CharLength(s, i);
}

void WriteVariable(const WbxmlStringTable& table, const Variable& v, std::vector<uint8_t>& out) {
  const std::string_view name(reinterpret_cast<const char*>(v.name.data()), v.name.size());
  const size_t offset = table.FindNoCase(name);
  if (offset != WbxmlStringTable::kNotFound) {
    out.push_back(static_cast<uint8_t>(kWbxmlExtT0 + v.mode));
    common::EncodeUintvar(static_cast<uint32_t>(offset), out);
    return;
  }
  out.push_back(static_cast<uint8_t>(kWbxmlExtI0 + v.mode));
  out.insert(out.end(), v.name.begin(), v.name.end());
  out.push_back(0);
}

}  // namespace

// ---- String table ----------------------------------------------------------

namespace {

std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = common::ToUpperChar(c);  // as EqualsNoCase compares
  return folded;
}

}  // namespace

size_t WbxmlStringTable::FindExact(std::string_view text) const {
  if (lengths_.count(text.size()) == 0) return kNotFound;
  const auto it = exact_.find(std::string(text));
  return it == exact_.end() ? kNotFound : it->second;
}

size_t WbxmlStringTable::FindNoCase(std::string_view text) const {
  if (lengths_.count(text.size()) == 0) return kNotFound;
  const auto it = folded_.find(Folded(text));
  return it == folded_.end() ? kNotFound : it->second;
}

size_t WbxmlStringTable::Add(std::string_view text) {
  const size_t offset = bytes_.size();
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
  // An earlier equal string keeps its offset: lookups give the first.
  exact_.emplace(std::string(text), offset);
  folded_.emplace(Folded(text), offset);
  lengths_.insert(text.size());
  return offset;
}

size_t WbxmlStringTable::Intern(std::string_view text) {
  const size_t offset = FindExact(text);
  return offset != kNotFound ? offset : Add(text);
}

// ---- Character set ---------------------------------------------------------

TextCharset::TextCharset(unsigned code_page, bool utf8)
    : code_page_(code_page == 0 ? common::kCodePageWindows1252 : code_page), utf8_(utf8) {
  if (code_page_ == common::kCodePageUtf8) utf8_ = true;
  if (utf8_) return;
  // A code page iconv cannot convert (or a 16-bit one, which a byte scan
  // cannot read) is read as the system's ANSI code page.
  std::string probe = "A";
  if (code_page_ == 1200 || code_page_ == 1201 || !common::CodePageToUtf8(probe, code_page_))
    code_page_ = common::kCodePageWindows1252;
}

bool TextCharset::IsLeadByte(uint8_t b) const {
  switch (code_page_) {
    case 932:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
    case 54936:
      return b >= 0x81 && b <= 0xFE;
    default:
      return false;
  }
}

size_t TextCharset::CharLength(std::string_view s, size_t i) const {
  const uint8_t c = static_cast<uint8_t>(s[i]);
  if (c < 0x80) return 1;
  if (utf8_) {
    size_t bad = 1;
    size_t n = Utf8SequenceLength(s, i, bad);
    return n > 0 ? n : bad;
  }
  return IsLeadByte(c) && i + 1 < s.size() ? 2 : 1;
}

size_t TextCharset::AppendChar(std::string_view s, size_t i, std::vector<uint8_t>& out) {
  const uint8_t c = static_cast<uint8_t>(s[i]);
  if (c < 0x80) {
    out.push_back(c);
    return i + 1;
  }
  if (utf8_) {
    size_t bad = 1;
    const size_t n = Utf8SequenceLength(s, i, bad);
    if (n == 0) {
      AppendUtf8(kReplacement, out);
      return i + bad;
    }
    out.insert(out.end(), s.begin() + i, s.begin() + i + n);
    return i + n;
  }
  if (IsLeadByte(c)) {
    if (i + 1 >= s.size()) {
      AppendUtf8(kReplacement, out);
      return i + 1;
    }
    std::string pair(s.substr(i, 2));
    if (!common::CodePageToUtf8(pair, code_page_) || pair.empty()) pair = "\xEF\xBF\xBD";
    out.insert(out.end(), pair.begin(), pair.end());
    return i + 2;
  }
  std::string& converted = high_[c - 0x80];
  if (converted.empty()) {
    converted.assign(1, static_cast<char>(c));
    if (!common::CodePageToUtf8(converted, code_page_) || converted.empty() ||
        converted == "\xEF\xBF\xBD") {
      std::vector<uint8_t> same;
      AppendUtf8(c, same);
      converted.assign(same.begin(), same.end());
    }
  }
  out.insert(out.end(), converted.begin(), converted.end());
  return i + 1;
}

void AppendUtf8(uint32_t cp, std::vector<uint8_t>& out) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<uint8_t>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<uint8_t>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<uint8_t>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<uint8_t>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  }
}

// ---- Text encoder ----------------------------------------------------------

void EncodeWbxmlText(const WbxmlStringTable& table, std::string_view text,
                     std::vector<uint8_t>& out, bool attribute_mode, TextCharset& charset) {
  // References are replaced in the working copy, as the rest of the text
  // (compared with the string table) must see them replaced.
  std::string s(text);
  bool open = false;
  auto close = [&] {
    if (open) out.push_back(0);
    open = false;
  };
  size_t i = 0;
  while (i < s.size()) {
    bool literal = false;  // s[i] stands for itself, whatever it is
    // A reference is replaced by writing its one character over its last
    // byte and moving on to it: the text before i is never read again, and
    // a replace would move the whole rest of the text each time.
    if (size_t len = DollarReferenceLength(s, i)) {
      i += len - 1;
      s[i] = '$';
    }
    if (s[i] == '&') {
      if (const NamedReference* ref = FindNamedReference(s, i)) {
        i += ref->text.size() - 1;
        s[i] = static_cast<char>(ref->code);
        if (!attribute_mode) {
          close();
          out.push_back(kWbxmlEntity);
          common::EncodeUintvar(ref->code, out);
          ++i;
          continue;
        }
        literal = true;
      }
    }
    if (!literal && s[i] == '$') {
      if (i + 1 < s.size() && s[i + 1] == '$') {
        ++i;  // "$$" is one literal "$"
        literal = true;
      } else {
        Variable v;
        const size_t end = ParseVariable(s, i + 1, v);
        if (!v.name.empty()) {
          close();
          WriteVariable(table, v, out);
        }
        i = end;
        continue;
      }
    }
    if (!table.empty()) {
      const std::string_view rest = Rest(s, i);
      if (!(attribute_mode && common::EqualsNoCase(rest, "MAXPTIME"))) {
        const size_t offset = table.FindExact(rest);
        if (offset != WbxmlStringTable::kNotFound) {
          close();
          out.push_back(kWbxmlStrT);
          common::EncodeUintvar(static_cast<uint32_t>(offset), out);
          break;
        }
      }
    }
    if (!open) out.push_back(kWbxmlStrI);
    open = true;
    if (literal) {
      AppendUtf8(static_cast<uint8_t>(s[i]), out);  // &nbsp; is U+00A0
      ++i;
      continue;
    }
    uint32_t value = 0;
    if (size_t end = ParseNumericReference(s, i, value)) {
      AppendUtf8(value == 0 ? '-' : value, out);
      i = end;
      continue;
    }
    i = charset.AppendChar(s, i, out);
  }
  close();
}

size_t WbxmlTextPieceEnd(std::string_view text, size_t from, size_t max,
                         const TextCharset& charset) {
  size_t i = from;
  while (i < text.size()) {
    const size_t len = TextItemLength(text, i, charset);
    if (i > from && i - from + len > max) break;
    i += len;
  }
  return i;
}

// ---- Dates -----------------------------------------------------------------

size_t WbxmlEncodeDateTime(std::string& text) {
  std::string octets;
  bool high = true;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    const uint8_t digit = static_cast<uint8_t>(c - '0');
    if (high) octets.push_back(static_cast<char>(digit << 4));
    else octets.back() = static_cast<char>(octets.back() | digit);
    high = !high;
  }
  while (octets.size() > 1 && octets.back() == 0) octets.pop_back();
  text = octets;
  return octets.size();
}

}  // namespace gw
