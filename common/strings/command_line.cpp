// Splitting a command line into arguments.
#include "common/strings/command_line.h"

namespace common {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::string current;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    // A quote toggles quoting and marks a word as begun. So "" alone gives an empty argument, and
    // a"b c"d gives the single argument ab cd.
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      // A run of blanks pushes at most one word, since in_word is false after the first blank.
      if (in_word) out.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(std::move(current));
  return out;
}

}  // namespace common
