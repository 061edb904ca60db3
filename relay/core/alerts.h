// The relay's operator alerts: alert mail files in QUIBOUT and events in the
// system event log (syslog, ident "ZintSMS"), through the routines both
// programs share (common/runtime/alerts.h), with the settings read at each call from
// [ORVIK] of ORVIK.INI and [QUIB] of QUIB.INI.
#pragma once

#include <string_view>

#include "common/files/alert_mail.h"

namespace relay {

// Kinds: common::kAlertInformation, kAlertError, kAlertWarning.
bool SendAlertEMail(int kind, std::string_view text);
void LogEventAndAlert(int kind, std::string_view text);

}  // namespace relay
