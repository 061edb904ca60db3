// MIME types of file extensions, as both programs and tamblo name them: a
// small built-in table, then the operator's QUIBTYPE.INI (through the
// caller's look-up, since this layer reads no INI files), then the system's
// MIME database (/etc/mime.types: a media type, then its extensions without
// dots). One reader of the database's lines serves every look-up.
#pragma once

#include <functional>
#include <map>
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

// Calls visit(type, extension) for each extension of each line of a
// mime.types text, in order, until it returns true ("#" lines are comments).
void ForEachMimeTypesEntry(std::string_view text,
                           const std::function<bool(std::string_view, std::string_view)>& visit);

// The table of a mime.types text: ".ext" (lower case) to its media type;
// the first line naming an extension wins.
std::map<std::string, std::string> ParseMimeTypes(std::string_view text);

// The media type /etc/mime.types gives the extension (with its dot, any
// case), from a table read once on first use; empty when it names none or
// the file is missing. Safe from any thread.
std::string MimeTypeFromSystemTable(std::string_view extension);

// From the database at path, read at each call: the type of an extension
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
