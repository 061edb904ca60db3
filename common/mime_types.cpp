// MIME types of extensions; see mime_types.h.
#include "common/mime_types.h"

#include <sstream>

#include "common/mms_headers.h"
#include "common/strings.h"
#include "platform/file.h"

namespace common {
namespace {

// The first line of the database at path for which match(type, extension)
// holds: "type\nextension"; empty when none.
template <typename Match>
std::string SearchMimeTypes(const std::string& path, Match match) {
  std::string text;
  if (path.empty() || !plat::ReadWholeFile(path, text)) return "";
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, ext;
    words >> type;
    while (words >> ext) {
      if (match(type, ext)) return type + "\n" + ext;
    }
  }
  return "";
}

bool IsTokenChar(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b > 32 && b < 127 && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

}  // namespace

std::string MimeTypesFileType(const std::string& path, std::string_view extension) {
  const std::string hit = SearchMimeTypes(path, [&](const std::string&, const std::string& e) {
    return EqualsNoCase(e, extension);
  });
  return hit.substr(0, hit.find('\n'));
}

std::string MimeTypesFileExtension(const std::string& path, std::string_view type) {
  const std::string hit = SearchMimeTypes(path, [&](const std::string& t, const std::string&) {
    return EqualsNoCase(t, type);
  });
  return hit.empty() ? "" : hit.substr(hit.find('\n') + 1);
}

std::string GetMimeTypeForExtension(std::string_view extension,
                                    const std::function<std::string(const std::string&)>& ini_type,
                                    const std::string& mime_types) {
  if (extension.find('/') != std::string_view::npos) return std::string(extension);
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
  const std::string bare = dotted.substr(1);
  if (!bare.empty()) {
    const std::string type = MimeTypesFileType(mime_types, bare);
    if (!type.empty()) return type;
  }
  std::string token;
  for (char c : bare) {
    if (IsTokenChar(c)) token.push_back(c);
  }
  return "application/" + (token.empty() ? std::string("octet-stream") : token);
}

}  // namespace common
