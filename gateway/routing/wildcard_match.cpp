// Wildcard matching of routing patterns.
#include "gateway/routing/wildcard_match.h"

#include "common/strings.h"

namespace gw {

bool WildcardMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0;
  size_t t = 0;
  while (p < pattern.size()) {
    char c = pattern[p];
    if (c == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;
      size_t run_end = pattern.find_first_of("*?", p);
      if (run_end == std::string_view::npos) run_end = pattern.size();
      std::string_view run = pattern.substr(p, run_end - p);
      if (!run.empty()) {
        size_t after = common::FindNoCase(text, run, t);
        if (after == common::kNone) return false;
        t = after;
      }
      p = run_end;
      continue;
    }
    if (t >= text.size()) return false;
    if (c != '?' && common::ToUpperChar(c) != common::ToUpperChar(text[t])) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

}  // namespace gw
