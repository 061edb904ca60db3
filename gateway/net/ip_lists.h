// Access by client address: the shared address patterns and lists of
// patterns (common/runtime/ip_lists.h), and the [IPRestrictions] rule of the web port,
// built on the Allowed<n> and Blocked<n> lists that connection_tables.h
// loads from ORVIK.INI at start. No files of its own; no locks (the lists do
// not change while the program runs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/ip_lists.h"

namespace gw {

// Patterns and lists of patterns (common/runtime/ip_lists.h), by the names the
// gateway has always used.
using common::IpAddressMatches;
using common::IsAddressAllowed;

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
