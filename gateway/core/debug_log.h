// The gateway's program-wide trace: SMSDEBUG.LOG in the debug-log directory
// (when Debug is on) and an echo "tag: text" on standard error for every
// event. Safe from any thread. Also installs itself as common's log sink.
#pragma once

namespace gw {

// Logs one event; returns the number of characters echoed to standard error.
int DebugLog(const char* tag, const char* text);
int DebugLogF(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace gw
