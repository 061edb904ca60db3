// The relay's alert files are published without overwriting under names of
// NextRandomId, so they never replace a file of the gateway, which names its
// alert files from its own counter in the same directory.
#include "relay/core/alerts.h"

#include <string>

#include "common/alerts.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/unique_names.h"

namespace relay {
namespace {

std::string Orvik(const char* key, const char* def = "") {
  return pradlo::SMSIniGetProfileString("ORVIK", key, def);
}

common::AlertConfig ReadAlertConfig() {
  common::AlertConfig config;
  config.recipients = Orvik("AlertEMailRecip");
  config.send_info = pradlo::IniValueIsTrue(Orvik("AlertEMailSendInfo", "Yes"));
  config.send_error = pradlo::IniValueIsTrue(Orvik("AlertEMailSendError", "Yes"));
  config.send_warning = pradlo::IniValueIsTrue(Orvik("AlertEMailSendWarning", "Yes"));
  config.sender = Orvik("AlertEMailSender");
  config.domain = pradlo::QuibIniGetProfileString("QUIB", "DomainName");
  config.host = pradlo::QuibIniGetProfileString("QUIB", "HostName", "zintsms");
  config.disable_event_log = pradlo::IniValueIsTrue(Orvik("DisableEventLog", "No"));
  config.outbox_dir = pradlo::GetProgramDataDirectory() + "QUIBOUT/";
  return config;
}

bool PublishAlertFile(const std::string& dir, std::string_view text, std::string& path) {
  return PublishUniqueFile(dir, "RFC", text, path);
}

}  // namespace

bool SendAlertEMail(int kind, std::string_view text) {
  return common::SendAlertEMail(ReadAlertConfig(), kind, text, PublishAlertFile);
}

void LogEventAndAlert(int kind, std::string_view text) {
  common::LogEventAndAlert(ReadAlertConfig(), kind, text, PublishAlertFile);
}

}  // namespace relay
