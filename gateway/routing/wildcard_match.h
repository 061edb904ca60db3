// Pattern matching of recipients, senders and service types against route
// and routing patterns ("44*", "+4477??*", "service_type=WAP").
#pragma once

#include <string_view>

namespace gw {

// True when the whole text matches the pattern. "?" matches any one
// character; "*" followed by a run of literal characters jumps to the first
// occurrence of that run in the rest of the text (without regard to case),
// with no backtracking; a "*" that ends the pattern matches any rest; other
// characters compare without regard to case. Routing tables have always been
// read this way, so "*ab" does not match "abab".
bool WildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace gw
