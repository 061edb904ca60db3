// Part file names; see mime_names.h.
#include "common/mime/mime_names.h"

#include <cstdio>
#include <random>

#include "common/mime/mime_types.h"
#include "common/strings/strings.h"

namespace common {
namespace {

// Tries with random suffixes made after all numbered names already exist.
constexpr int kMaxRandomNames = 100;

// The name with text put before its extension.
std::string WithInsert(std::string_view name, std::string_view insert) {
  // Traced: "a.txt" with "1" gives "a1.txt"; ".profile" has its dot at 0, so it counts as having
  // no extension and gives ".profile1".
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + std::string(insert);
  return std::string(name.substr(0, dot)) + std::string(insert) + std::string(name.substr(dot));
}

}  // namespace

// Nested pairs go one layer per pass: "\"<x>\"" becomes "x". A single character is left as it is,
// and "\"\"" becomes empty.
void StripQuotes(std::string& text) {
  while (text.size() >= 2) {
    const char a = text.front(), b = text.back();
    if ((a == '"' && b == '"') || (a == '\'' && b == '\'') || (a == '<' && b == '>')) {
      text = text.substr(1, text.size() - 2);
    } else {
      break;
    }
  }
}

std::string LastPathComponent(std::string_view name) {
  // ":" counts as a separator too, so "C:a.jpg" gives "a.jpg"; a name ending in a separator gives
  // an empty result.
  const size_t cut = name.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::string GetExtensionForContentType(std::string_view content_type) {
  // Parameters after ";" and trailing blanks are dropped before the case-blind comparison.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  for (const MediaTypePair& e : kBuiltInMediaTypes) {
    if (EqualsNoCase(type, e.type)) return std::string(e.extension);
  }
  return "";
}

std::string MakeUniqueFileName(const std::string& path) {
  if (!plat::FileExists(path)) return path;
  // Only the part after the last "/" gets the number, so a dot in a directory name is never taken
  // as the extension.
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int n = 1; n <= kMaxUniqueNumber; ++n) {
    const std::string candidate = dir + WithInsert(name, std::to_string(n));
    if (!plat::FileExists(candidate)) return candidate;
  }
  return path;
}

plat::FileError CreateUniqueFile(const std::string& dir, std::string& name, plat::File& file) {
  auto try_name = [&](const std::string& candidate) {
    // CreateNew makes the existence test and the creation one step. A file that appears meanwhile
    // gives Exists, and the next name is tried instead of being replaced.
    const plat::FileError e = plat::OpenFile(dir + "/" + candidate, plat::Access::ReadWrite,
                                             plat::Share::ShareAll, plat::Disposition::CreateNew, file);
    if (e == plat::FileError::Ok) name = candidate;
    return e;
  };
  plat::FileError e = try_name(name);
  // Both loops go on only while the error is Exists; any other error ends the search and is
  // returned.
  for (int n = 1; n <= kMaxUniqueNumber && e == plat::FileError::Exists; ++n) {
    e = try_name(WithInsert(name, std::to_string(n)));
  }
  std::random_device random;
  for (int i = 0; i < kMaxRandomNames && e == plat::FileError::Exists; ++i) {
    char hex[16];
    // "-" and eight hex digits make 9 characters, which with NUL fit the 16-byte buffer.
    std::snprintf(hex, sizeof hex, "-%08X", static_cast<unsigned>(random()));
    e = try_name(WithInsert(name, hex));
  }
  return e;
}

}  // namespace common
