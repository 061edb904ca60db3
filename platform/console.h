// Console output that never stalls the program: standard error may be a pipe
// that nobody reads, and a full pipe must not block the thread that logs.
//
// Texts are taken into an in-memory buffer of fixed size and written out by
// a background thread in large writes: a few milliseconds after the first
// text not yet written, or at once when much has gathered. A process that
// ends must flush it (see FlushStandardError); one that is killed with
// SIGKILL loses the last few milliseconds of console lines.
#pragma once

#include <cstddef>
#include <string_view>

namespace plat {

// Takes text for standard error without blocking: the part that does not
// fit in the buffer (1 MB, full only when standard error does not take what
// is written) is dropped. Returns the bytes taken. Safe from any thread
// (not from a signal handler); texts keep the order in which they were
// taken and never interleave. Holds a lock only while its text is copied
// in.
// The first call starts the flusher thread (all signals blocked; it never
// keeps the process alive).
size_t WriteStandardErrorNoWait(std::string_view text);

// Writes out what the buffer holds, in order, before the caller goes on;
// call it before an exit that skips exit handlers (_exit) and before
// writing to standard error by other means. Blocks up to a second for a
// write of the flusher in progress, and as long as a pipe or terminal keeps
// taking text; one that takes nothing for a quarter of a second keeps the
// rest in the buffer. Also runs from an exit handler when the process calls
// exit() or returns from main.
void FlushStandardError();

// Async-signal-safe: for the fault handler, before the process ends. Writes
// out what the buffer holds without taking its lock (a fault while a thread
// holds it cannot deadlock); waits briefly for a write of the flusher in
// progress. Text being added at that moment is not written.
void FlushStandardErrorForFault();

// Echoes text to standard output without ever waiting: each piece of at
// most PIPE_BUF bytes is written only when standard output can take it now
// (poll without time-out); the rest of a text that standard output cannot
// take is dropped. For echoes of lines that are kept elsewhere (the
// transaction log). Returns the bytes written. Safe from any thread.
// What standard output is, is looked at once, at the first call: /dev/null
// takes every text without a call, a regular file without the poll.
size_t WriteStandardOutputIfReady(std::string_view text);

}  // namespace plat
