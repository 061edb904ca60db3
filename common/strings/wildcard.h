// Wildcard matching of addresses and names against patterns ("44*",
// "+4477??*", "*.example.com"): "?" matches any one character and "*" any
// run, the empty one included. Two rule sets are in use, chosen by options:
// the relay's (case-sensitive, "*" backtracks like fnmatch) and the
// gateway's routing tables (without regard to case, "*" jumps to the first
// occurrence of the literal run after it and never backtracks, so "*ab"
// does not match "abab"). Pure function.
#pragma once

#include <string_view>

namespace common {

struct WildcardOptions {
  bool ignore_case = false;
  bool backtrack = true;
};

// The gateway's routing rules.
inline constexpr WildcardOptions kRoutingWildcard{true, false};

// True when the whole text matches the pattern.
bool WildcardMatch(std::string_view pattern, std::string_view text, WildcardOptions options = {});

}  // namespace common
