// Operator alerts both programs raise: an alert mail file published into the
// relay's outbound mail queue QUIBOUT (see common/files/alert_mail.h for its text)
// and an event in the system event log (syslog, ident "ZintSMS"). The caller
// reads the settings and gives the way new files get their unique names.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/files/alert_mail.h"

namespace common {

struct AlertConfig {
  std::string recipients;        // [ORVIK] AlertEMailRecip; empty: no mail
  bool send_info = true;         // AlertEMailSendInfo
  bool send_error = true;        // AlertEMailSendError
  bool send_warning = true;      // AlertEMailSendWarning
  std::string sender;            // AlertEMailSender; empty: see AlertSenderAddress
  std::string domain;            // [QUIB] DomainName
  std::string host;              // [QUIB] HostName
  bool disable_event_log = false;  // DisableEventLog
  std::string outbox_dir;        // QUIBOUT/ of the program data directory
};

// Publishes text as a new file in dir under a name of the program's own
// source; never replaces a file. True with the full path.
using AlertFilePublisher =
    std::function<bool(const std::string& dir, std::string_view text, std::string& path)>;

// Publishes an alert mail when recipients are set and the kind's switch
// allows it. True when a mail file was written; a failure is logged under
// "SendAlertEMail".
bool SendAlertEMail(const AlertConfig& config, int kind, std::string_view text,
                    const AlertFilePublisher& publish);
// SendAlertEMail, then the event log unless disable_event_log.
void LogEventAndAlert(const AlertConfig& config, int kind, std::string_view text,
                      const AlertFilePublisher& publish);

}  // namespace common
