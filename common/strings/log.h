// The trace hook of the routines both programs link. Each program points it
// at its own debug log at start (the gateway's SMSDEBUG.LOG, the relay's
// QUIBDEBUG.LOG); until then lines go to standard error.
#pragma once

namespace common {

using LogSink = void (*)(const char* tag, const char* text);
// Whether the program's debug log is on (its Debug setting).
using LogSwitch = bool (*)();

// on: tells whether the debug log is on; null counts as on.
void SetLogSink(LogSink sink, LogSwitch on = nullptr);
void Log(const char* tag, const char* text);
// Whether detail lines are wanted: lines that would come for every read or
// every chunk of a request are logged only with the debug log on, since the
// log's echo reaches standard error whatever the setting says.
bool LogDetail();
void LogF(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace common
