// The relay's fault filter: the first fault of any thread (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) logs one line "Exception occurred in thread #n"
// under "UnhandledExceptionFilter" (on standard error, and in QUIBDEBUG.LOG
// when the debug log is on) and ends the process with exit code 45233, of
// which Linux keeps the low byte, 177. Nothing else is saved.
#pragma once

#include <string>

namespace relay {

inline constexpr int kFaultExitCode = 45233;

// Installs the filter. Call once, early in main, before other threads start.
void InstallFaultFilter();

// Where the fault line goes besides standard error: the debug log's path
// when Debug is on, else "" (none). Also takes the current UTC offset for
// the line's time. Call before the threads start.
void SetFaultLogPath(const std::string& debug_log_path);

// The filter; runs in signal context with async-signal-safe calls only.
void UnhandledExceptionFilter(int signal_number);

}  // namespace relay
