// Substitution of "@@Name@@" placeholders in templates, settings and URLs:
// the value as it stands, or URL-escaped. Placeholders are found with
// FindToken (common/strings.h), so they match without regard to case and
// only at a placeholder's opening "@@". Pure functions over caller text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/request_text.h"

namespace common {

// Replaces every occurrence of placeholder in text by value. The search goes
// on after each inserted value, so a value that holds the placeholder itself
// is inserted once and never expanded again. The result is cut to at most
// capacity - 1 bytes (a template held in a buffer of capacity bytes), on a
// UTF-8 character boundary; kUnbounded for no cut.
void ReplacePlaceholder(std::string& text, std::string_view placeholder, std::string_view value,
                        size_t capacity = kUnbounded);
// The same with the value URL-escaped (UrlEscapeValue).
void ReplacePlaceholderUrl(std::string& text, std::string_view placeholder,
                           std::string_view value, size_t capacity = kUnbounded);

// The value as ReplacePlaceholderUrl inserts it: bytes 0 to 32, "!", '"',
// "#", "%", "&", "*", "+", ",", ";", "<", ">", "?", "\" and every byte of
// 0x80 and above become "%" and two upper-case hexadecimal digits; all other
// bytes ("$", "'", "(", ")", "-", ".", "/", ":", "=", "@", "[", "]", "^",
// "_", "`", "{", "|", "}", "~", DEL, letters and digits) pass unchanged.
std::string UrlEscapeValue(std::string_view value);

}  // namespace common
