// The relay's supervisor loop: once a second until the stop flag or byte 0
// of the relay's shared block is set. The hourly work runs when the hour
// differs from the previous turn's, the per-minute work when the minute
// does; the first turn runs both. Then the restart trigger is read again.
#pragma once

#include <string>

#include "relay/core/work_lists.h"

namespace relay {

// Reads [ORVIK] ConfigurationUpdateTriggerRestart each turn; when it was
// raised above trigger_at_start, sets the stop flag and shared byte 0, logs
// "Restarting for configuration update" under "main" and returns.
void RunSupervisorLoop(const std::string& trigger_at_start, const SupervisorWork& work);

}  // namespace relay
