// File names of message parts: quotes stripped, the last path component
// kept, a free name found and created exclusively, and the built-in
// extensions of the common media types; unsafe characters are replaced by
// SanitiseFileName (safe_text.h). Both programs' MMS decoders name part
// files with these.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace common {

inline constexpr int kMaxUniqueNumber = 100;

// While the text begins and ends with a matching pair of double quotes,
// single quotes, or "<" and ">", removes both ends.
void StripQuotes(std::string& text);

// What follows the last "\", "/" and ":" of a name.
std::string LastPathComponent(std::string_view name);

// The extension with its dot of a built-in media type (image/jpeg ".jpg",
// image/gif ".gif", image/vnd.wap.wbmp ".wbmp", text/plain ".txt",
// application/smil ".smil"; compared without regard to case, parameters
// ignored); empty for any other type.
std::string GetExtensionForContentType(std::string_view content_type);

// For a path whose file exists: the path with "1" to "100" put before the
// extension (the last "." of the file name; appended when none), the first
// that does not exist; the path unchanged when all exist. Only a guess: the
// file may appear before it is created; see CreateUniqueFile.
std::string MakeUniqueFileName(const std::string& path);

// Creates dir/name exclusively, never replacing a file: name, then the
// numbered variants of MakeUniqueFileName, then names with eight random
// hexadecimal digits before the extension. name is updated to the name
// created. Ok, or the last error.
plat::FileError CreateUniqueFile(const std::string& dir, std::string& name, plat::File& file);

}  // namespace common
