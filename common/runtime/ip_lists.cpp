// Address patterns and lists of patterns. See the header.
#include "common/runtime/ip_lists.h"

#include <string>

namespace common {

bool IpPatternMatches(const IpPattern& pattern, const IpPattern& address) {
  // A -1 in the pattern matches any value of that part.
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != -1 && pattern[i] != address[i]) return false;
  }
  return true;
}

bool IpAddressMatches(std::string_view pattern, std::string_view address) {
  IpPattern p;
  IpPattern a;
  return ParseIpPattern(pattern, p) && ParseIpPattern(address, a) && IpPatternMatches(p, a);
}

bool IsAddressAllowed(std::string_view address, std::string_view list, size_t max_length) {
  std::string_view text = list.substr(0, max_length);
  bool any_entry = false;
  std::string entry;
  // The loop runs one step past the end and treats that step as ',', so the last entry is checked
  // too.
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ',';
    if (c == ' ') continue;
    if (c != ',' && c != ';') {
      entry += c;
      continue;
    }
    // Empty entries, from doubled separators or spaces alone, do not count as entries.
    if (entry.empty()) continue;
    any_entry = true;
    if (IpAddressMatches(entry, address)) return true;
    entry.clear();
  }
  // The list is open only when it held no entry at all.
  return !any_entry;
}

}  // namespace common
