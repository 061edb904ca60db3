// Alert mail files and events.
#include "common/runtime/alerts.h"

#include "common/strings/dates.h"
#include "common/strings/log.h"
#include "platform/event_log.h"

namespace common {
namespace {

// Kinds other than information, error and warning have no switch and always pass.
bool KindAllowed(const AlertConfig& config, int kind) {
  switch (kind) {
    case kAlertInformation: return config.send_info;
    case kAlertError: return config.send_error;
    case kAlertWarning: return config.send_warning;
    default: return true;
  }
}

// Any kind that is neither error nor warning is logged as information.
plat::EventKind EventKindOf(int kind) {
  switch (kind) {
    case kAlertError: return plat::EventKind::Error;
    case kAlertWarning: return plat::EventKind::Warning;
    default: return plat::EventKind::Information;
  }
}

}  // namespace

bool SendAlertEMail(const AlertConfig& config, int kind, std::string_view text,
                    const AlertFilePublisher& publish) {
  // Without recipients no mail is made at all, whatever the kind switches say.
  if (config.recipients.empty() || !KindAllowed(config, kind)) return false;
  AlertMail mail;
  mail.recipients = config.recipients;
  mail.sender = AlertSenderAddress(config.sender, config.domain, config.host);
  mail.date_rfc822 = FormatRfc822Date();
  mail.kind = kind;
  mail.text = std::string(text);
  mail.local_date = FormatLocalDate();
  mail.local_time = FormatLocalTime();
  std::string path;
  // The publisher picks the file's name and fills in its path, which is not used here; only
  // success matters.
  if (!publish(config.outbox_dir, FormatAlertMail(mail), path)) {
    Log("SendAlertEMail", "Error creating the alert mail file");
    return false;
  }
  return true;
}

void LogEventAndAlert(const AlertConfig& config, int kind, std::string_view text,
                      const AlertFilePublisher& publish) {
  // The event is logged whatever became of the mail: sent, skipped or failed.
  SendAlertEMail(config, kind, text, publish);
  if (config.disable_event_log) return;
  std::string event(text);
  plat::ReportEvent(EventKindOf(kind), event.c_str());
}

}  // namespace common
