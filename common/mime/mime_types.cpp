// MIME types of extensions; see mime_types.h.
#include "common/mime/mime_types.h"

#include "common/mime/mms_headers.h"
#include "common/strings/strings.h"
#include "platform/file.h"

namespace common {
namespace {

// A mime.types file is a few tens of kilobytes; anything far larger is not one.
constexpr int64_t kMaxMimeTypesBytes = 4 << 20;

// "\n" is absent because lines are already split on it; "\r" is included so CR LF files split into
// words the same way.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Visible ASCII without the MIME special characters; used for the fallback subtype.
bool IsTokenChar(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b > 32 && b < 127 && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// An empty path or an oversized file is refused before any read.
bool ReadMimeTypesFile(const std::string& path, std::string& text) {
  return !path.empty() && plat::FileSize(path) <= kMaxMimeTypesBytes &&
         plat::ReadWholeFile(path, text);
}

}  // namespace

void ForEachMimeTypesEntry(std::string_view text,
                           const std::function<bool(std::string_view, std::string_view)>& visit) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Only a "#" in the first column makes a comment line.
    if (line.empty() || line[0] == '#') continue;
    std::string_view type;
    size_t w = 0;
    while (w < line.size()) {
      while (w < line.size() && IsSpace(line[w])) ++w;
      size_t e = w;
      while (e < line.size() && !IsSpace(line[e])) ++e;
      if (e > w) {
        std::string_view word = line.substr(w, e - w);
        // The first word of a line is its type and every later word is an extension; a line with a
        // type alone visits nothing.
        if (type.empty()) {
          type = word;
        } else if (visit(type, word)) {
          // A true result ends the walk of the whole text, not just the line.
          return;
        }
      }
      w = e;
    }
  }
}

std::map<std::string, std::string> ParseMimeTypes(std::string_view text) {
  std::map<std::string, std::string> types;
  ForEachMimeTypesEntry(text, [&](std::string_view type, std::string_view extension) {
    // emplace never replaces an existing key, so the first line naming an extension wins; the
    // extension is lowered, and the type is kept as written.
    types.emplace("." + ToLowerAscii(extension), std::string(type));
    return false;
  });
  return types;
}

std::string MimeTypeFromSystemTable(std::string_view extension) {
  // A function-local static is initialised once, even with threads. A missing file leaves an empty
  // table for the rest of the process.
  static const std::map<std::string, std::string> types = [] {
    std::string text;
    if (!ReadMimeTypesFile(kSystemMimeTypes, text)) return std::map<std::string, std::string>();
    return ParseMimeTypes(text);
  }();
  // Keys carry their dot, so the caller passes ".png", not "png".
  const auto it = types.find(ToLowerAscii(extension));
  return it == types.end() ? std::string() : it->second;
}

std::string MimeTypesFileType(const std::string& path, std::string_view extension) {
  std::string text, found;
  if (!ReadMimeTypesFile(path, text)) return "";
  ForEachMimeTypesEntry(text, [&](std::string_view type, std::string_view e) {
    if (!EqualsNoCase(e, extension)) return false;
    found = type;
    return true;
  });
  return found;
}

std::string MimeTypesFileExtension(const std::string& path, std::string_view type) {
  std::string text, found;
  if (!ReadMimeTypesFile(path, text)) return "";
  ForEachMimeTypesEntry(text, [&](std::string_view t, std::string_view extension) {
    if (!EqualsNoCase(t, type)) return false;
    found = extension;
    return true;
  });
  return found;
}

std::string GetMimeTypeForExtension(std::string_view extension,
                                    const std::function<std::string(const std::string&)>& ini_type,
                                    const std::string& mime_types) {
  // A "/" means the caller already holds a media type.
  if (extension.find('/') != std::string_view::npos) return std::string(extension);
  // Traced: "jpg" becomes ".jpg" and matches image/jpeg in the built-ins; an empty extension
  // becomes ".".
  const std::string dotted =
      extension.empty() || extension[0] != '.' ? "." + std::string(extension) : std::string(extension);
  for (const MediaTypePair& p : kBuiltInMediaTypes) {
    if (EqualsNoCase(dotted, p.extension)) return std::string(p.type);
  }
  for (const MediaTypePair& p : kBuiltInExtensionsOnly) {
    if (EqualsNoCase(dotted, p.extension)) return std::string(p.type);
  }
  if (ini_type) {
    const std::string type = ini_type(dotted);
    if (!type.empty()) return BlankControlBytes(type.substr(0, kMaxIniMediaType));
  }
  // For "." the bare extension is empty, so the database is skipped and the result is
  // "application/octet-stream".
  const std::string bare = dotted.substr(1);
  if (!bare.empty()) {
    const std::string type = MimeTypesFileType(mime_types, bare);
    if (!type.empty()) return type;
  }
  // Bytes outside the token set are dropped: "tar.gz" gives "application/tar.gz", and "a b" gives
  // "application/ab".
  std::string token;
  for (char c : bare) {
    if (IsTokenChar(c)) token.push_back(c);
  }
  return "application/" + (token.empty() ? std::string("octet-stream") : token);
}

}  // namespace common
