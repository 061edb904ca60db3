// "@@Name@@" placeholder substitution, plain and URL-escaped.
#include "common/placeholders.h"

#include "common/strings.h"

namespace common {
namespace {

// Control bytes, space and every byte of 0x80 and above are escaped, along with the listed
// punctuation; everything else passes as it stands.
bool NeedsUrlEscape(unsigned char byte) {
  if (byte <= 32 || byte >= 0x80) return true;
  switch (byte) {
    case '!': case '"': case '#': case '%': case '&': case '*': case '+':
    case ',': case ';': case '<': case '>': case '?': case '\\':
      return true;
    default:
      return false;
  }
}

}  // namespace

void ReplacePlaceholder(std::string& text, std::string_view placeholder, std::string_view value,
                        size_t capacity) {
  // capacity counts a terminating byte: capacity 10 keeps at most 9 bytes, capacity 0 keeps
  // nothing, and kUnbounded cuts nothing.
  const size_t limit = capacity == kUnbounded ? kUnbounded : (capacity == 0 ? 0 : capacity - 1);
  if (!placeholder.empty()) {
    size_t from = 0;
    size_t at;
    // Occurrences that start past the limit cannot change what is kept.
    while ((at = FindToken(text, placeholder, from)) != kNone && at < limit) {
      text.replace(at, placeholder.size(), value);
      // Searching on from the end of the inserted value means that "@@A@@" replaced by "x@@A@@"
      // yields "x@@A@@" instead of looping forever.
      from = at + value.size();
    }
  }
  CutAtUtf8Boundary(text, limit);
}

void ReplacePlaceholderUrl(std::string& text, std::string_view placeholder,
                           std::string_view value, size_t capacity) {
  ReplacePlaceholder(text, placeholder, UrlEscapeValue(value), capacity);
}

std::string UrlEscapeValue(std::string_view value) {
  std::string out;
  // The worst case, every byte escaped, takes three characters per byte.
  out.reserve(value.size() * 3);
  for (char c : value) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (NeedsUrlEscape(byte)) {
      out.push_back('%');
      // Example: a space, 0x20, becomes "%20"; the high nibble comes first.
      out.push_back(HexDigitChar(byte >> 4));
      out.push_back(HexDigitChar(byte & 0x0F));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace common
