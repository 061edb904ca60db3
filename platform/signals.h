// Console control events and unhandled faults.
//   SIGINT -> ControlEvent::CtrlC, SIGQUIT -> CtrlBreak, SIGHUP -> Close,
//   SIGTERM -> Shutdown. SIGPIPE is ignored.
// Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) call the fault reporter
// in signal context, then the process ends with the fault exit code.
#pragma once

namespace plat {

enum class ControlEvent { CtrlC = 0, CtrlBreak = 1, Close = 2, Shutdown = 6 };

// The handler runs on a dedicated thread (not in signal context), so it may
// log. Installing again replaces it. Call it before any other thread starts:
// it blocks the four signals in the calling thread, which later threads
// inherit, and ignores SIGPIPE. False when the waiting thread cannot start.
using ControlHandler = void (*)(ControlEvent event);
bool InstallControlHandler(ControlHandler handler);

// Runs in signal context: async-signal-safe calls only (no locks, no heap).
using FaultReporter = void (*)(int signal_number);
// Installs the reporter for all fault signals on an alternate stack; after it
// returns the process ends with _exit(exit_code & 0xFF). The calling thread and
// threads started later with StartThread get an alternate stack each.
void InstallFaultHandler(FaultReporter reporter, int exit_code);

// Async-signal-safe helpers for fault reporters.
void SafeWrite(int fd, const char* text);
// Formats an unsigned decimal into buf (at least 21 bytes); returns buf.
char* SafeFormatUnsigned(unsigned long value, char* buf);

}  // namespace plat
