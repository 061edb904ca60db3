// The lists of work the relay's supervisor loop runs: rooms below the
// program add their routines to them at start, the loop in relay/app runs
// them.
#pragma once

#include <vector>

namespace relay {

struct SupervisorWork {
  std::vector<void (*)()> hourly;
  std::vector<void (*)()> per_minute;
  std::vector<void (*)()> each_turn;  // after the trigger check
};

}  // namespace relay
