// MIME types of file extensions, as both programs name them: a small
// built-in table, then the operator's QUIBTYPE.INI (through the caller's
// look-up, since this layer reads no INI files), then the system database
// (/etc/mime.types). Reads the database at each call; keeps nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace common {

struct MediaTypePair {
  std::string_view type;
  std::string_view extension;  // with its dot
};
// Built-in types, each way.
inline constexpr MediaTypePair kBuiltInMediaTypes[] = {{"image/jpeg", ".jpg"},
                                                       {"image/gif", ".gif"},
                                                       {"image/vnd.wap.wbmp", ".wbmp"},
                                                       {"text/plain", ".txt"},
                                                       {"application/smil", ".smil"}};
// Further built-in extensions (only from extension to type).
inline constexpr MediaTypePair kBuiltInExtensionsOnly[] = {{"image/jpeg", ".jpeg"},
                                                           {"application/vnd.oma.drm.message", ".dm"},
                                                           {"application/vnd.wap.mms-message", ".mms"},
                                                           {"text/vnd.wap.wml", ".wml"}};

// Longest type taken from QUIBTYPE.INI.
inline constexpr size_t kMaxIniMediaType = 149;
inline constexpr char kSystemMimeTypes[] = "/etc/mime.types";

// From a database of "type ext1 ext2 ..." lines: the type of an extension
// (without its dot), or the first extension (without dot) of a type, both
// compared without regard to case; empty when none.
std::string MimeTypesFileType(const std::string& path, std::string_view extension);
std::string MimeTypesFileExtension(const std::string& path, std::string_view type);

// The type of an extension given with or without its dot; a text holding
// "/" is returned as it is. The built-ins, then ini_type (the [Extensions]
// entry of QUIBTYPE.INI for the dotted extension; may be empty), cut to
// kMaxIniMediaType with control bytes blanked, then the database at
// mime_types, else "application/" and the extension's token characters
// ("application/octet-stream" when none). Never empty.
std::string GetMimeTypeForExtension(std::string_view extension,
                                    const std::function<std::string(const std::string&)>& ini_type,
                                    const std::string& mime_types = kSystemMimeTypes);

}  // namespace common
