// UCS-2 user data given as hexadecimal text, four digits a 16-bit unit (the
// form SMS user data with a UCS-2 coding scheme travels in queue files and
// protocol fields). Pure functions; no files.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Reads units of up to four hex digits each; the first character that is not
// a hex digit ends the input (a short last group keeps the digits read), and
// so does a unit of 0. A surrogate pair becomes one 4-byte UTF-8 sequence; a
// lone surrogate becomes U+FFFD.
std::string UCS2HexToUTF8(std::string_view hex);

// The UTF-8 text as its UTF-16 code values (Utf8ToCodeValues, no limit), each
// written "%04X".
std::string Utf8ToUCS2Hex(std::string_view text);

}  // namespace common
