// The alert settings both programs read before each alert: the [ORVIK]
// AlertEMail keys and DisableEventLog, the relay's host and domain names
// from [QUIB], and the outbox both programs' alert mails go to.
#pragma once

#include "common/runtime/alerts.h"

namespace pradlo {

// The settings as they are now (read through the INI caches, so a change is
// seen by the next alert).
common::AlertConfig ReadAlertSettings();

}  // namespace pradlo
