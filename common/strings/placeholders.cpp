// "@@Name@@" placeholder substitution: plain, URL, HTML and XML forms.
#include "common/strings/placeholders.h"

#include "common/strings/strings.h"
#include "common/strings/utf8.h"

#include <vector>

namespace common {
namespace {

// A width suffix reads at most six digits, so N is at most 999999. A seventh digit is left in the
// text after the replacement.
constexpr size_t kMaxWidthDigits = 6;

// Bytes 0 to 32 and from 0x80 are escaped in both forms. DEL is escaped only in the relay form,
// and ";" and "?" only in the gateway form. With kRelay, "a b/c?d=e" becomes "a%20b/c?d=e".
bool NeedsUrlEscape(unsigned char byte, UrlEscapeForm form) {
  if (byte <= 32 || byte >= 0x80) return true;
  if (form == UrlEscapeForm::kRelay && byte == 0x7F) return true;
  switch (byte) {
    case '!': case '"': case '#': case '%': case '&': case '*': case '+':
    case ',': case '<': case '>': case '\\':
      return true;
    case ';': case '?':
      return form == UrlEscapeForm::kGateway;
    default:
      return false;
  }
}

// Only ASCII letters change, so the bytes of UTF-8 sequences are never altered.
std::string AsciiCase(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The next occurrence at or after from, and its length (the forms all have
// the placeholder's length).
size_t FindPlaceholder(std::string_view text, std::string_view placeholder, size_t from,
                       PlaceholderSearch search) {
  // kAnyCase hands the search to FindToken. Otherwise the form as given, its lower-case form and
  // its upper-case form are each searched, and the earliest hit wins. For "@@X@@", "@@x@@" matches
  // but "@@Xx@@" does not.
  if (search == PlaceholderSearch::kAnyCase) return FindToken(text, placeholder, from);
  size_t best = kNone;
  const std::string forms[] = {std::string(placeholder), AsciiCase(placeholder, false),
                               AsciiCase(placeholder, true)};
  for (const std::string& form : forms) {
    const size_t at = text.find(form, from);
    if (at != std::string_view::npos && (best == kNone || at < best)) best = at;
  }
  return best;
}

// Replaces each occurrence by make(suffix_width...) and moves on after it.
// make receives the width (0 for none) and right alignment, and returns the
// inserted text; the suffix length is worked out here.
template <typename Make>
void ReplaceEach(std::string& text, std::string_view placeholder, size_t capacity,
                 PlaceholderSearch search, bool with_width, bool drop_empty_width, Make make) {
  // limit is the number of bytes kept. It is capacity - 1, or 0 when capacity is 0 so the
  // subtraction cannot wrap. An occurrence starting at or past limit is not replaced, since the
  // final cut removes that part of the text anyway.
  const size_t limit = capacity == kUnbounded ? kUnbounded : (capacity == 0 ? 0 : capacity - 1);
  if (!placeholder.empty()) {
    size_t from = 0;
    size_t at;
    while ((at = FindPlaceholder(text, placeholder, from, search)) != kNone && at < limit) {
      const size_t end = at + placeholder.size();
      size_t suffix = 0;
      size_t width = 0;
      bool right = false;
      // A width suffix is read only for the HTML and XML forms. It is ":", then an optional "-"
      // for right alignment, then digits. "@@X@@:-12" gives right true, width 12 and a suffix of 4
      // bytes.
      if (with_width && end < text.size() && text[end] == ':') {
        size_t pos = end + 1;
        if (pos < text.size() && text[pos] == '-') {
          right = true;
          ++pos;
        }
        size_t digits = 0;
        while (pos + digits < text.size() && digits < kMaxWidthDigits && text[pos + digits] >= '0' &&
               text[pos + digits] <= '9') {
          width = width * 10 + static_cast<size_t>(text[pos + digits] - '0');
          ++digits;
        }
        if (digits > 0) {
          suffix = pos + digits - end;
        } else if (drop_empty_width) {
          suffix = 1;
        }
      }
      const std::string inserted = make(width, right);
      text.replace(at, placeholder.size() + suffix, inserted);
      // The search resumes past the inserted text, so a value that holds the placeholder is
      // inserted once and never expanded again.
      from = at + inserted.size();
    }
  }
  // The cut runs even when the placeholder is empty and nothing was replaced.
  CutAtUtf8Boundary(text, limit);
}

// The value's characters (UTF-8 sequences), so that width cuts never split
// one.
std::vector<std::string_view> SplitCharacters(std::string_view value) {
  std::vector<std::string_view> units;
  units.reserve(value.size());
  // Each unit is one byte plus the continuation bytes (10xxxxxx) that follow it. Every unit is at
  // least one byte, so the reserve above is an upper bound.
  for (size_t i = 0; i < value.size();) {
    size_t n = 1;
    while (i + n < value.size() && (static_cast<unsigned char>(value[i + n]) & 0xC0) == 0x80) ++n;
    units.push_back(value.substr(i, n));
    i += n;
  }
  return units;
}

// Escapes each character, cuts to the width (in characters, or in bytes of
// the unescaped value) and pads with blanks.
template <typename Escape>
std::string FitAndEscape(std::string_view value, size_t width, bool right, bool characters, Escape escape) {
  std::string out;
  size_t used = 0;
  for (std::string_view unit : SplitCharacters(value)) {
    // A unit costs 1 in character mode, or otherwise its byte length before escaping. So "&"
    // counts once even though it becomes "&amp;". At width 2, "a&b" keeps "a&amp;". A unit that
    // would overflow the width stops the loop instead of being split.
    const size_t size = characters ? 1 : unit.size();
    if (width > 0 && used + size > width) break;
    out += escape(unit);
    used += size;
  }
  // "ab" at width 5 gets three blanks, placed before the text when right-aligned.
  if (width > used) {
    const std::string padding(width - used, ' ');
    out = right ? padding + out : out + padding;
  }
  return out;
}

std::string XmlEscapeUnit(std::string_view unit) {
  if (unit.size() == 1) {
    switch (unit[0]) {
      case '"': return "&quot;";
      case '&': return "&amp;";
      case '\'': return "&apos;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      default: break;
    }
    if (static_cast<unsigned char>(unit[0]) < 0x80) return std::string(unit);
  }
  // A multi-byte sequence, or a single byte from 0x80, goes to UTF-16 code values, and each code
  // point is written as a decimal reference, so C3 A9 gives "&#233;". The loop depends on
  // NextCodePoint to advance i.
  std::string out;
  const std::u16string values = Utf8ToCodeValues(unit, kNoLimit);
  for (size_t i = 0; i < values.size();) {
    out += "&#" + std::to_string(static_cast<uint32_t>(NextCodePoint(values, i))) + ";";
  }
  return out;
}

// The XML form of a value, with "[[[ ]]]" markup stretches when trusted.
std::string XmlValue(std::string_view value, size_t width, bool right, const MarkupPlaceholderOptions& o) {
  // The markup path is taken only when markup is trusted and the value contains "[[["; otherwise
  // the value is escaped and fitted in the usual way.
  if (!o.trusted_markup || value.find("[[[") == std::string_view::npos) {
    return FitAndEscape(value, width, right, o.width_in_characters, XmlEscapeUnit);
  }
  std::string out;
  // depth counts open stretches. "[[[" writes "<", and "]]]" writes ">" only while depth > 0, so
  // outside a stretch it is escaped as text. Bytes inside a stretch are copied raw, and text
  // outside is escaped one character at a time. "[[[b]]]x<[[[/b]]]" gives "<b>x&lt;</b>".
  int depth = 0;
  for (size_t i = 0; i < value.size();) {
    if (value.compare(i, 3, "[[[") == 0) {
      out.push_back('<');
      ++depth;
      i += 3;
    } else if (depth > 0 && value.compare(i, 3, "]]]") == 0) {
      out.push_back('>');
      --depth;
      i += 3;
    } else if (depth > 0) {
      out.push_back(value[i++]);
    } else {
      size_t n = 1;
      while (i + n < value.size() && (static_cast<unsigned char>(value[i + n]) & 0xC0) == 0x80) ++n;
      out += XmlEscapeUnit(value.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

void ReplacePlaceholder(std::string& text, std::string_view placeholder, std::string_view value,
                        size_t capacity, PlaceholderSearch search) {
  // No width suffix is read here, so a ":N" after the placeholder stays in the text.
  ReplaceEach(text, placeholder, capacity, search, false, false,
              [&](size_t, bool) { return std::string(value); });
}

void ReplacePlaceholderUrl(std::string& text, std::string_view placeholder,
                           std::string_view value, size_t capacity, UrlEscapeForm form) {
  // The value is escaped once, before the search, and the default any-case search is used.
  ReplacePlaceholder(text, placeholder, UrlEscapeValue(value, form), capacity);
}

std::string HtmlEscape(std::string_view text, bool escape_apostrophe) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out.append("&quot;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '&': out.append("&amp;"); break;
      case '\'':
        if (escape_apostrophe) {
          out.append("&#39;");
          break;
        }
        // Without escape_apostrophe, the apostrophe falls through and is copied unchanged.
        [[fallthrough]];
      default: out.push_back(c);
    }
  }
  return out;
}

void ReplacePlaceholderHtml(std::string& text, std::string_view placeholder, std::string_view value,
                            size_t capacity, const MarkupPlaceholderOptions& options) {
  // Each occurrence may carry its own width, so the value is fitted and escaped again for each
  // one.
  ReplaceEach(text, placeholder, capacity, options.search, true, options.drop_empty_width,
              [&](size_t width, bool right) {
                return FitAndEscape(value, width, right, options.width_in_characters,
                                    [&](std::string_view unit) {
                                      return HtmlEscape(unit, options.escape_apostrophe);
                                    });
              });
}

void ReplacePlaceholderXml(std::string& text, std::string_view placeholder, std::string_view value,
                           size_t capacity, const MarkupPlaceholderOptions& options) {
  ReplaceEach(text, placeholder, capacity, options.search, true, options.drop_empty_width,
              [&](size_t width, bool right) { return XmlValue(value, width, right, options); });
}

std::string UrlEscapeValue(std::string_view value, UrlEscapeForm form) {
  std::string out;
  // Three bytes per input byte is the most an escaped byte can take. A space becomes "%20" and a
  // CR becomes "%0D".
  out.reserve(value.size() * 3);
  for (char c : value) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (NeedsUrlEscape(byte, form)) {
      out.push_back('%');
      out.push_back(HexDigitChar(byte >> 4));
      out.push_back(HexDigitChar(byte & 0x0F));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace common
