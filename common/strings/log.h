// The trace hook of the routines both programs link. Each program points it
// at its own debug log at start (the gateway's SMSDEBUG.LOG, the relay's
// QUIBDEBUG.LOG); until then lines go to standard error.
#pragma once

namespace common {

using LogSink = void (*)(const char* tag, const char* text);

void SetLogSink(LogSink sink);
void Log(const char* tag, const char* text);
void LogF(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace common
