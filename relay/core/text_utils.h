// Small text services of the relay: one line of a text file at a time, text
// written into WML and HTML pages, base-62 digits and a counted-buffer
// search. Pure functions apart from the file they are given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/strings/strings.h"
#include "platform/file.h"

namespace relay {

using common::TrimRight;
using common::UnescapeCrLf;

// Reads the next line of file from its current position (common's line rule,
// TakeTextLine) and moves the position past what the line consumed. size is
// the room of the caller's field: at most size - 1 bytes (never more than
// 4095) are read at once. Returns false with an empty line at the end of the
// file. ended_by_line_end (optional) tells whether a CR, LF or CR LF was
// consumed; false for a long line returned in pieces and for a last line
// without its line end.
bool ReadFileLine(plat::File& file, std::string& line, size_t size,
                  bool* ended_by_line_end = nullptr);

// Writes text whole in one write; the number of bytes written, 0 on failure.
size_t WriteFileString(plat::File& file, std::string_view text);

// Who wrote the text that goes into a page.
enum class MarkupSource {
  kOperatorTemplate,  // "[[[" and "]]]" write "<" and ">": markup of the template
  kSender,            // "[[[" is text like any other: escaped, never markup
};

// UTF-8 text as WML or HTML page text: "&", '"', "<", ">", "'" as entities,
// "$" doubled (WML variables), tab as a blank, every code value of 128 or
// more as "&#n;". For operator templates, text between "[[[" and "]]]" is
// passed through as markup with angle brackets.
std::string MarkupText(std::string_view text, MarkupSource source);
// MarkupText written to file in one write; the bytes written.
size_t WriteMarkupText(plat::File& file, std::string_view text, MarkupSource source);

// Base-62 digits: "0".."9" are 0..9, "A".."Z" 10..35, "a".."z" 36..61. Any
// other character has the value 0; any other value gives '0'.
int AlnumDigitValue(char c);
char Base62DigitChar(int value);

// The first offset of buffer at which pattern occurs whole, matched byte for
// byte (case-sensitive); npos when none. An empty pattern is never found.
size_t FindInBuffer(std::string_view buffer, std::string_view pattern);

// An application provider's account name ("VASP:" and the account, the
// prefix in any case).
inline bool IsVaspAccount(std::string_view account) {
  return common::StartsWithNoCase(account, "VASP:");
}

}  // namespace relay
