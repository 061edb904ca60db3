// The gateway's supervisor loop and the wait of its shutdown.
#pragma once

#include <string>
#include <string_view>

namespace gw {

// True when the restart trigger read now is greater than the one read at
// start, by case-insensitive string order ("5" -> "10" is not, "10" -> "11"
// is).
bool RestartTriggerRaised(std::string_view at_start, std::string_view now);

// Runs once a second until the stop flag or shared byte 0 is set. Re-reads
// [ORVIK] ConfigurationUpdateTriggerRestart each turn; when it was raised,
// sets the stop flag and shared byte 0 and logs "Restarting for
// configuration update".
// each_turn, when given, runs once every turn after the statistics flush
// (main passes the deferred deletion of long-message lock files, which live
// in gateway/message).
void RunSupervisorLoop(const std::string& trigger_at_start, void (*each_turn)() = nullptr);

// Waits until the busy-thread counter is 0, with no time limit; every 10 s
// logs the descriptions of the threads still registered.
void WaitForBusyThreads();

}  // namespace gw
