// Log lines of the SMPP engine: debug lines (only in debug mode) and
// notices (a peer's fault, a lost link), through the log callback the
// gateway registers, else to standard error in debug mode. No files.
#pragma once

#include "libs/lurvin/lurvin_api.h"

namespace lurvin {

void SetEngineDebugMode(bool on);
bool EngineDebugMode();
void SetEngineLogCallback(SMPPLogCallback callback);

// A debug line; skipped (without formatting) when debug mode is off.
void EngineDebug(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A notable event: always to the callback, to standard error in debug mode.
void EngineNotice(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace lurvin
