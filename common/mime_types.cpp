// The system's MIME database; see mime_types.h.
#include "common/mime_types.h"

#include "platform/file.h"

namespace common {
namespace {

// A mime.types file is a few tens of kilobytes; anything far larger is not one.
constexpr int64_t kMaxMimeTypesBytes = 4 << 20;

// Newline is absent from this set because ParseMimeTypes splits on '\n' before it splits words; a
// CR left by a CRLF file counts as a blank, so it never ends up inside an extension.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// ASCII-only lowering that does not depend on the locale, so table keys and lookups fold case the
// same way on every system.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Lines are split on '\n'. The first word of a line is its type, and each later word becomes
// ".word" in lower case. emplace never replaces an existing key, so the earliest line wins:
// "image/jpeg jpeg JPG" maps ".jpeg" and ".jpg".
std::map<std::string, std::string> ParseMimeTypes(std::string_view text) {
  std::map<std::string, std::string> types;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::string_view type;
    size_t w = 0;
    while (w < line.size()) {
      while (w < line.size() && IsSpace(line[w])) ++w;
      size_t e = w;
      while (e < line.size() && !IsSpace(line[e])) ++e;
      if (e > w) {
        std::string_view word = line.substr(w, e - w);
        if (type.empty()) {
          type = word;
        } else {
          types.emplace("." + Lower(word), std::string(type));
        }
      }
      w = e;
    }
  }
  return types;
}

std::string MimeTypeFromSystemTable(std::string_view extension) {
  // A function-local static is initialised once, thread-safely. An oversized or unreadable file
  // leaves the table empty for the rest of the process.
  static const std::map<std::string, std::string> types = [] {
    std::string text;
    if (plat::FileSize(kSystemMimeTypesPath) > kMaxMimeTypesBytes ||
        !plat::ReadWholeFile(kSystemMimeTypesPath, text)) {
      return std::map<std::string, std::string>();
    }
    return ParseMimeTypes(text);
  }();
  // The extension must carry its dot; ".JPG" finds ".jpg".
  const auto it = types.find(Lower(extension));
  return it == types.end() ? std::string() : it->second;
}

}  // namespace common
