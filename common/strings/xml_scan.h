// A minimal scanner over XML documents submitted through the web interface
// (settings and push documents): find the next element name and read a
// tag's attributes. It does not validate; it never reads past the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Position of the next element name at or after pos, with the name in name;
// kNone (from common/strings/strings.h) at the end of the text. Comments and
// declarations ("<!...>", nested "<" counted) are skipped; a CDATA section
// gives the name "![CDATA[", and a scan that starts at such a name skips to
// the end of the section ("]]>"). An end tag's name begins with "/", a
// processing instruction's with "?". The name runs to ">", a byte below "!"
// or a "/" that is not its first byte.
size_t XmlNextTag(std::string_view text, size_t pos, std::string& name);

// The n-th attribute (from 1) of the tag whose name starts at tag_pos. The
// name runs to "=" (trailing blanks removed); the value is quoted with '"' or
// "'", or runs to a blank, ">", "/" or a quote mark; trailing blanks are
// removed. True when the tag has an n-th attribute with a non-empty name; a
// CDATA section has none.
bool XmlGetAttributes(std::string_view text, size_t tag_pos, unsigned n, std::string& name,
                      std::string& value);

}  // namespace common
