// Wildcard matching; see wildcard.h.
#include "common/strings/wildcard.h"

#include "common/strings/strings.h"

namespace common {
namespace {

bool Same(char a, char b, bool ignore_case) {
  return ignore_case ? ToUpperChar(a) == ToUpperChar(b) : a == b;
}

// The routing tables' rule: a "*" jumps to the first occurrence of the run
// that follows it.
bool MatchFirstOccurrence(std::string_view pattern, std::string_view text, bool ignore_case) {
  size_t p = 0;
  size_t t = 0;
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;
      // The literal run is the pattern up to the next wildcard. It is empty when the star is
      // directly followed by '?', which then takes one character below.
      size_t run_end = pattern.find_first_of("*?", p);
      if (run_end == std::string_view::npos) run_end = pattern.size();
      const std::string_view run = pattern.substr(p, run_end - p);
      if (!run.empty()) {
        size_t at = kNone;
        if (ignore_case) {
          // FindNoCase's result is used as the position just past the match, hence the subtraction
          // of the run's size.
          const size_t after = FindNoCase(text, run, t);
          if (after != kNone) at = after - run.size();
        } else {
          const size_t found = text.find(run, t);
          if (found != std::string_view::npos) at = found;
        }
        if (at == kNone) return false;
        // Matching continues after the first occurrence only; no later occurrence is ever tried.
        t = at + run.size();
      }
      p = run_end;
      continue;
    }
    if (t >= text.size()) return false;
    if (c != '?' && !Same(c, text[t], ignore_case)) return false;
    ++p;
    ++t;
  }
  // The whole text must be used. For "*ab" against "abab", the run matches at 0, leaving t = 2 of
  // 4, so the result is false.
  return t == text.size();
}

// fnmatch's rule for "*" and "?": on a mismatch, the last "*" takes one
// more character. Linear in the text for each "*".
bool MatchBacktracking(std::string_view pattern, std::string_view text, bool ignore_case) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Remember the star and where its match began, trying the empty match first.
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || Same(pattern[p], text[t], ignore_case))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch, the last star swallows one more character and matching restarts just after
      // it.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view text, WildcardOptions options) {
  return options.backtrack ? MatchBacktracking(pattern, text, options.ignore_case)
                           : MatchFirstOccurrence(pattern, text, options.ignore_case);
}

}  // namespace common
