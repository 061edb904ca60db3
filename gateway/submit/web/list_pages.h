// The pages of distribution lists and the address book ("/DLists" and
// "/AddrBook"): list, create, import, edit and delete a web user's lists
// and address book, answered from HTML templates of the program directory.
//
// Files, under <program data>/DLists/<account>/ (anonymous requests share
// DLists/ itself):
// - <name>.TXT, a distribution list: one member a CRLF line, the address,
//   then optionally " - " and the member's name;
// - ADDRESS.LST, the address book, lines of the same form.
// The relay program and LoadDistributionList (distribution_list.h) read
// them. Each read-modify-write holds the lock file "<file>.LCK" and
// replaces the file by rename, so a reader sees the old or the new file,
// never half of one; a list left without members is deleted.
// Reads the templates <program directory>/html/"DList Index.htm", "DList
// Members.htm", "DList Import.htm", "Address Book.htm" and "Address Book
// Import.htm" (installed with the program, never written here).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gw {

struct WebContext;
class RequestParameters;

// Longest address and member name of a list line.
inline constexpr size_t kMaxListField = 100;

// A list line: the address, then " - " and the name when there is one;
// control characters removed from both.
std::string ListLine(std::string_view address, std::string_view name);

// True when line is for address: its text before the first blank equals
// address, case-insensitively.
bool IsLineFor(std::string_view line, std::string_view address);

// The entries of an import text, one a line: the address up to a blank,
// ',' or ';' (at most 100 characters, normalised as a phone number), then,
// after blanks and one '-', ',' or ';', the rest of the line (at most 100)
// as the name. Lines without an address are skipped.
std::vector<std::pair<std::string, std::string>> ParseImportEntries(std::string_view text);

// Edits the file at path under its lock: edit gets its lines (none when
// the file is missing) and returns true when it changed them; the file is
// then replaced, or deleted when no line is left and delete_when_empty.
// False when the lock could not be had or the file could not be written.
bool EditListFile(const std::string& path, bool delete_when_empty,
                  const std::function<bool(std::vector<std::string>&)>& edit);

// The branches; each sends its reply.
void ProcessDistributionListRequest(WebContext& context, const RequestParameters& parameters);
void ProcessAddressBookRequest(WebContext& context, const RequestParameters& parameters);

}  // namespace gw
