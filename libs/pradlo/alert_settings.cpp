// Reading the alert settings from ORVIK.INI and QUIB.INI.
#include "libs/pradlo/alert_settings.h"

#include <string>

#include "libs/pradlo/pradlo.h"

namespace pradlo {
namespace {

// Reads a key from the [ORVIK] section of ORVIK.INI, giving def when the key is missing.
std::string Orvik(const char* key, const char* def = "") {
  return SMSIniGetProfileString("ORVIK", key, def);
}

}  // namespace

common::AlertConfig ReadAlertSettings() {
  common::AlertConfig config;
  config.recipients = Orvik("AlertEMailRecip");
  // A missing key reads as "Yes", so each alert kind is mailed unless turned off; IniValueIsTrue
  // takes a leading Y, y or 1, TRUE or On.
  config.send_info = IniValueIsTrue(Orvik("AlertEMailSendInfo", "Yes"));
  config.send_error = IniValueIsTrue(Orvik("AlertEMailSendError", "Yes"));
  config.send_warning = IniValueIsTrue(Orvik("AlertEMailSendWarning", "Yes"));
  config.sender = Orvik("AlertEMailSender");
  config.domain = QuibIniGetProfileString("QUIB", "DomainName");
  // Falls back to "zintsms" when QUIB.INI has no HostName.
  config.host = QuibIniGetProfileString("QUIB", "HostName", "zintsms");
  config.disable_event_log = IniValueIsTrue(Orvik("DisableEventLog", "No"));
  config.outbox_dir = GetProgramDataDirectory() + "QUIBOUT/";
  return config;
}

}  // namespace pradlo
