// The system event log: syslog(3) under the ident "ZintSMS".
#pragma once

namespace plat {

enum class EventKind { Information, Warning, Error };

void ReportEvent(EventKind kind, const char* text);

}  // namespace plat
