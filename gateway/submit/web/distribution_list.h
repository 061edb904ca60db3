// Recipients of a web submission: the entries of the "Phone" parameter,
// each a distribution-list name or an address, expanded and normalised.
//
// Reads <program data>/DLists/<account>/<list>.TXT (anonymous requests:
// <program data>/DLists/<list>.TXT), one recipient a line; the list pages of
// the web interface and the relay program write those files. A list name
// is a plain name: one that holds "/", "\" or a control character, or is
// "." or "..", is never looked up and counts as an address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// Longest entry of the "Phone" list and longest list-file line.
inline constexpr size_t kMaxRecipientEntry = 100;
inline constexpr size_t kMaxListLine = 250;

// The entries of a recipient list value: separated by ',', ';', blanks or
// control characters; each cut to 100 bytes and right-trimmed; empty ones
// skipped.
std::vector<std::string> SplitRecipientEntries(std::string_view value);

// True when name can name a list file: not empty, not "." or "..", and
// without "/", "\" or control characters.
bool IsPlainListName(std::string_view name);

// A recipient as it is queued: a dotted IPv4 address stays as it is; any
// other text loses a leading '+', the text after its last ':' (stored in
// *port_text when that is still empty) and every non-digit. May be empty.
std::string NormaliseRecipient(std::string_view entry, std::string* port_text);

// Expands the entries of value for account (empty: anonymous): an entry
// whose list file exists gives one recipient per line (of a line "number -
// name" only the number counts, blanks and all), any other entry is one
// recipient.
// Recipients are normalised; empty results are skipped. The first address
// port found goes to *port_text.
std::vector<std::string> LoadDistributionList(std::string_view value, std::string_view account,
                                              std::string* port_text);

}  // namespace gw
