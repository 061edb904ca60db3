// The system event log: syslog(3) under the ident "ZintSMS", facility daemon.
#include "platform/event_log.h"

#include <syslog.h>

#include <mutex>

namespace plat {

void ReportEvent(EventKind kind, const char* text) {
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("ZintSMS", LOG_PID, LOG_DAEMON); });
  int priority = LOG_INFO;
  if (kind == EventKind::Warning) priority = LOG_WARNING;
  else if (kind == EventKind::Error) priority = LOG_ERR;
  // The text is data, never a format.
  syslog(priority, "%s", text != nullptr ? text : "");
}

}  // namespace plat
