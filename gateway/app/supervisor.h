// The gateway's supervisor loop and the wait of its shutdown.
#pragma once

#include <string>
#include <string_view>

#include "common/runtime/shutdown.h"

namespace gw {

// The trigger's comparison and the shutdown wait both programs share.
using common::RestartTriggerRaised;
using common::WaitForBusyThreads;

// Runs once a second until the stop flag or shared byte 0 is set. Re-reads
// [ORVIK] ConfigurationUpdateTriggerRestart each turn; when it was raised,
// sets the stop flag and shared byte 0 and logs "Restarting for
// configuration update".
// each_turn, when given, runs once every turn after the statistics flush
// (main passes the deferred deletion of long-message lock files, which live
// in gateway/message).
void RunSupervisorLoop(const std::string& trigger_at_start, void (*each_turn)() = nullptr);

}  // namespace gw
