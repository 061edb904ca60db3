// The system's MIME database, /etc/mime.types (a media type, then its
// extensions without dots), read once on first use. Both programs and
// tamblo ask it for the type of a part file whose extension their own
// tables lack.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace common {

inline constexpr char kSystemMimeTypesPath[] = "/etc/mime.types";

// The table of a mime.types text: ".ext" (lower case) to its media type;
// the first line naming an extension wins. "#" lines are comments.
std::map<std::string, std::string> ParseMimeTypes(std::string_view text);

// The media type /etc/mime.types gives the extension (with its dot, any
// case); empty when it names none or the file is missing. Safe from any
// thread.
std::string MimeTypeFromSystemTable(std::string_view extension);

}  // namespace common
