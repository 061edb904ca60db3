// What both programs' supervisor loops and shutdowns share: the restart
// trigger's comparison and the wait for the worker threads.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

// True when the restart trigger read now is greater than the one read at
// start, by case-insensitive string order ("5" -> "10" is not, "10" -> "11"
// is).
bool RestartTriggerRaised(std::string_view at_start, std::string_view now);

// The supervisor loop's pause between turns: ms in steps of 100 ms, ended
// early by a stop (the stop flag, or byte 0 of the program's block), so that
// a stop asked for between two turns is seen at once.
void PauseBetweenTurns(uint32_t ms);

// Waits until the busy-thread counter is 0, with no time limit; every 10 s
// logs under "main" the descriptions of the threads still registered.
void WaitForBusyThreads();

}  // namespace common
