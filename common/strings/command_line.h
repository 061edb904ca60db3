// Command lines from settings (2-way commands, receive callbacks, operator
// commands) split into the argument vector a child process is started with:
// no shell ever sees them. Pure function; no files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// Splits a command line at blanks (spaces and TABs) outside double quotes;
// the quotes themselves are removed, and "" gives an empty argument.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace common
