// Access by client address: IPv4 address patterns ("*" stands for any value
// of one part) matched against a peer, single lists of patterns (the allowed
// addresses of an account), and the [IPRestrictions] rule of the web port,
// built on the Allowed<n> and Blocked<n> lists that connection_tables.h
// loads from ORVIK.INI at start. No files of its own; no locks (the lists do
// not change while the program runs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gw {

// True when both parse (ParseIpPattern) and every part of the pattern is
// "*" or equals the address's part.
bool IpAddressMatches(std::string_view pattern, std::string_view address);

// A list of patterns separated by "," or ";"; spaces anywhere are ignored
// and at most the first 499 characters are read. True when one pattern
// matches the address, or when the list holds no entry at all (empty, or
// only separators and spaces). Entries that do not parse match nothing, so
// a list of nothing but unreadable entries admits nobody.
bool IsAddressAllowed(std::string_view address, std::string_view list);

// The [IPRestrictions] rule for a peer of the web port (dotted text):
// "127.0.0.1" is always allowed; a peer that matches a blocked pattern is
// refused; when allowed patterns are configured the peer must match one.
// An entry that does not parse matches nothing and is logged under
// "IsAllowedAddress"; a list made only of such entries still counts as
// configured: an allowed list of them admits nobody, a blocked list of them
// refuses everybody (a mistyped list never opens the port to all).
bool IsAllowedAddress(std::string_view peer, const std::vector<std::string>& allowed,
                      const std::vector<std::string>& blocked);
// The same with the lists of [IPRestrictions] (GetAllowedAddresses,
// GetBlockedAddresses).
bool IsAllowedAddress(std::string_view peer);

}  // namespace gw
