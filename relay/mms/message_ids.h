// Message ids as they travel to peers and as file names. A relay message
// id is a store id ("YYYYMMDD/HH/XXXXXXXX": 8 digits, "/", 2 digits, "/",
// 8 hexadecimal digits), usually followed by "@" and the host name.
#pragma once

#include <string>
#include <string_view>

namespace relay {

// Every character but letters, digits, ".", "-", "_" and ":" as "-x", two
// upper-case hexadecimal digits and "x-" ("/" becomes "-x2Fx-").
std::string EscapeMessageId(std::string_view id);
// Each "-x" HH "x-" with two hexadecimal digits (either case) back to its
// byte; everything else stays. A NUL so written is dropped.
std::string UnescapeMessageId(std::string_view id);
// The id with "." for the two "/" of a store id at its start (positions 8
// and 11), only when the whole 20-character pattern holds; else unchanged.
std::string MessageIdToFileName(std::string_view id);
// Unescapes, then "/" for the two "." under the same pattern check.
std::string FileNameToMessageId(std::string_view name);

}  // namespace relay
