// Tolerant readers of MM7 SOAP documents: an element locator that ignores
// namespace prefixes, element text, the recipient lists and the line-break
// stripper of answers. They validate nothing and only read the caller's
// text (std::string_view ranges), so any request text is safe input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// Most recipient lines one request may give; further ones are not added.
inline constexpr size_t kMaxMM7RecipientLines = 1000000;
// Longest recipient text taken from one text run (longer runs are cut).
inline constexpr size_t kMaxMM7RecipientText = 999;

// The content of an element. path is one local name or two joined by "/"
// ("Recipients/To"); a tag matches a name (any case) written directly or
// after a "prefix:" of letters and digits when the character after the
// name is not a letter or digit ("Subject" matches <Subject-Line>, but
// "Recipient" not <Recipients>). index counts matches of the last name
// from 0. The content runs from after the start tag and its blanks to the
// closing tag of the same depth, less trailing bytes of code 32 or below;
// an empty element (<a/>) gives an empty view at its ">". Absent, or
// without a closing tag: nullopt.
std::optional<std::string_view> FindXmlElement(std::string_view path, size_t index, std::string_view text);

// The first match's content, at most width - 1 characters; with strip,
// every inner tag and the blanks after it removed first. False and "" when
// absent.
bool GetXmlElementText(std::string_view name, bool strip, std::string_view text, size_t width,
                       std::string& out);

// Appends the recipient lines of every Recipients/To, Recipients/Cc and
// Recipients/Bcc element: "TO: ", "CC: ", "BCC: ", or "D-TO: " and "D-CC: "
// for addresses marked displayOnly="true" (a display-only Bcc is dropped),
// then the address with XML entities decoded, then "/TYPE=PLMN" when it
// holds neither "@" nor "/TYPE=". With no such line, every Recipient
// element gives "TO: " lines. CR, LF and NUL are dropped from addresses
// (they end up in lines of queue files). Stops at kMaxMM7RecipientLines
// lines in all. Returns the number of lines added.
size_t ParseMM7Recipients(std::string_view text, std::vector<std::string>& lines);

// Removes every CR and LF together with the bytes of code 1 to 32 after it.
void StripCrLf(std::string& text);

}  // namespace relay
