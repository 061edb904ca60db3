// Access by client address, as both programs check it: IPv4 address
// patterns ("*" stands for any value of one part) matched against a peer,
// and lists of patterns (the allowed addresses of an account, the relay's
// allow-lists). No files, no locks.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/runtime/sockets.h"

namespace common {

// True when every part of the pattern is -1 ("*") or equals the address's.
bool IpPatternMatches(const IpPattern& pattern, const IpPattern& address);

// True when both parse (ParseIpPattern) and the pattern matches the address.
bool IpAddressMatches(std::string_view pattern, std::string_view address);

// The list length the gateway reads of an account's list.
inline constexpr size_t kMaxAddressListLength = 499;

// A list of patterns separated by "," or ";"; spaces anywhere are ignored
// and at most the first max_length characters are read. True when one
// pattern matches the address, or when the list holds no entry at all
// (empty, or only separators and spaces). Entries that do not parse match
// nothing, so a list of nothing but unreadable entries admits nobody.
bool IsAddressAllowed(std::string_view address, std::string_view list,
                      size_t max_length = kMaxAddressListLength);

}  // namespace common
