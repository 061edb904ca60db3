// The exception log: the first fault of any thread (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) appends a record to EXCEPT.LOG in the private data
// directory and ends the process with exit code 45233, of which Linux keeps
// the low byte, 177. Only this process writes EXCEPT.LOG; operators read it.
//
// Record (CR LF lines):
//   Exception occurred in thread #<number>
//   Thread Description:  <description of the thread's registry slot>
//   <Month> <day>, <year> @ <hh>:<mm>
//   -------
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gw {

inline constexpr int kFaultExitCode = 45233;

// Prepares the path of EXCEPT.LOG in private_dir (ends with '/') and the
// local-time offset, then installs UnhandledExceptionFilter as the fault
// reporter. Call once, early in main.
void InstallExceptionLog(const std::string& private_dir);

// Takes the current UTC offset (for records written after a change of
// daylight saving time); the supervisor loop calls it now and then.
void RefreshExceptionLogClock();

// The fault reporter; runs in signal context and uses async-signal-safe calls
// only. Only the first call writes a record; the platform then ends the
// process with kFaultExitCode.
void UnhandledExceptionFilter(int signal_number);

// Formats a record into buffer (NUL-terminated, cut to fit); local_seconds is
// the local time as seconds since 1970-01-01 00:00. Returns its length.
// Allocates nothing and takes no lock.
size_t FormatExceptionRecord(char* buffer, size_t size, uint32_t thread_number,
                             const char* description, int64_t local_seconds);

}  // namespace gw
