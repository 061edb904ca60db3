// Substitution of "@@Name@@" placeholders in templates, settings and URLs:
// the value as it stands, URL-escaped, HTML-escaped or XML-escaped. By
// default placeholders are found with FindToken (common/strings/strings.h), so they
// match without regard to case and only at a placeholder's opening "@@";
// the relay's templates find them as given, in lower case or in upper case.
// Pure functions over caller text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/strings/request_text.h"

namespace common {

// How a placeholder is found in the text.
enum class PlaceholderSearch {
  kAnyCase,           // FindToken: without regard to case
  kAsGivenLowerUpper  // exactly as given, in lower case or in upper case
};

// Which bytes the URL form escapes.
enum class UrlEscapeForm {
  kGateway,  // see UrlEscapeValue
  kRelay     // bytes 0 to 32, "!", '"', "#", "%", "&", "*", "+", ",", "<",
             // ">", "", DEL and 0x80 and above; ";" and "?" pass
};

// Replaces every occurrence of placeholder in text by value. The search goes
// on after each inserted value, so a value that holds the placeholder itself
// is inserted once and never expanded again. The result is cut to at most
// capacity - 1 bytes (a template held in a buffer of capacity bytes), on a
// UTF-8 character boundary; kUnbounded for no cut.
void ReplacePlaceholder(std::string& text, std::string_view placeholder, std::string_view value,
                        size_t capacity = kUnbounded,
                        PlaceholderSearch search = PlaceholderSearch::kAnyCase);
// The same with the value URL-escaped (UrlEscapeValue), found without regard
// to case.
void ReplacePlaceholderUrl(std::string& text, std::string_view placeholder,
                           std::string_view value, size_t capacity = kUnbounded,
                           UrlEscapeForm form = UrlEscapeForm::kGateway);

// '"', "&", "<", ">" as "&quot;", "&amp;", "&lt;", "&gt;", and the
// apostrophe as "&#39;" when escape_apostrophe; all other bytes unchanged.
std::string HtmlEscape(std::string_view text, bool escape_apostrophe = true);

// Options of the HTML and XML forms.
struct MarkupPlaceholderOptions {
  PlaceholderSearch search = PlaceholderSearch::kAsGivenLowerUpper;
  // The width suffix counts characters (UTF-8 sequences) instead of bytes.
  bool width_in_characters = true;
  bool escape_apostrophe = true;  // HTML form only
  // XML form only: "[[[" and "]]]" in the value become "<" and ">" and the
  // stretch between them is copied unescaped. Only for operator templates;
  // values from messages never set it.
  bool trusted_markup = false;
  // ":" followed by no digits (or N of 0) is removed with the placeholder;
  // otherwise it stays in the text.
  bool drop_empty_width = true;
};

// Replaces the placeholder by the HTML-escaped value. A width suffix after
// the placeholder in the text (":N", or ":-N" for right alignment) is
// removed with it: the value is cut after N characters (or bytes), an
// escape counting as one, and padded with blanks to N. ":" without digits,
// or N of 0, means no width and the ":" goes. The search goes on after each
// inserted value; the result is cut to capacity - 1 bytes on a UTF-8
// boundary.
void ReplacePlaceholderHtml(std::string& text, std::string_view placeholder, std::string_view value,
                            size_t capacity = kUnbounded, const MarkupPlaceholderOptions& options = {});

// The same with the value XML-escaped: '"', "&", "'", "<", ">" as entities
// and every character from U+0080 as "&#N;" with its code point.
void ReplacePlaceholderXml(std::string& text, std::string_view placeholder, std::string_view value,
                           size_t capacity = kUnbounded, const MarkupPlaceholderOptions& options = {});

// The value as ReplacePlaceholderUrl inserts it: bytes 0 to 32, "!", '"',
// "#", "%", "&", "*", "+", ",", ";", "<", ">", "?", "\" and every byte of
// 0x80 and above become "%" and two upper-case hexadecimal digits; all other
// bytes ("$", "'", "(", ")", "-", ".", "/", ":", "=", "@", "[", "]", "^",
// "_", "`", "{", "|", "}", "~", DEL, letters and digits) pass unchanged.
std::string UrlEscapeValue(std::string_view value, UrlEscapeForm form = UrlEscapeForm::kGateway);

}  // namespace common
