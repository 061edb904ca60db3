// Pacing, named in-use counters and socket activity: three small
// process-wide services.
//
// - Timed waits that end early when the program stops.
// - Named counters per account (name compared without regard to case): a use
//   count the SMPP server holds while an account is logged in, and two
//   running numbers callers take for their own numbering. Records live for
//   the whole run, so callers keep plain pointers.
// - The client sockets of the SMPP server with their last activity, through
//   which the SMPP library's activity callback can ask for a close.
// No files.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace gw {

// Sleeps in 1 ms steps while the program runs, TickCount() - start
// (unsigned) is below interval_ms and fewer than 2 x interval_ms steps were
// taken. Returns TickCount() at the end; an interval of 0 returns at once.
uint32_t WaitForInterval(uint32_t interval_ms, uint32_t start_tick);
// False while TickCount() - tick (unsigned, so the 49.7-day wrap is harmless)
// is below interval_ms; otherwise stores the current tick in tick and returns
// true. An interval of 0 is always elapsed.
bool IntervalElapsed(uint32_t interval_ms, uint32_t& tick);

struct NamedCounter {
  const std::string name;       // as first given; compared case-insensitively
  std::atomic<int32_t> uses{0};  // never below 0
  std::atomic<uint32_t> smpp_server_sequence{0};  // SMPP server submissions
  std::atomic<uint32_t> submit_sequence{0};       // web submissions, SMPP client
  explicit NamedCounter(std::string n) : name(std::move(n)) {}
};

// The record of name, or null.
NamedCounter* FindNamedCounter(std::string_view name);
// Finds or creates the record of name and adds one use. The whole name is
// kept. Never null.
NamedCounter* AddNamedCounterUse(std::string_view name);
// Takes one use away, not below 0; null is ignored.
void ReleaseNamedCounterUse(NamedCounter* record);

// Lists socket with the tick of now, or stamps it when listed. Also clears
// its close-requested flag: descriptor numbers are reused at once, so a flag
// left by an earlier connection on the same number must not close this one.
void AddSocketActivity(plat::Socket socket);
// Stamps a listed socket with now; nothing when not listed.
void TouchSocketActivity(plat::Socket socket);
// Sets a listed socket's close-requested flag.
void RequestSocketClose(plat::Socket socket);
// The last tick of a listed socket, 0 when not listed.
uint32_t GetSocketActivity(plat::Socket socket);
// The close-requested flag, false when not listed.
bool IsSocketCloseRequested(plat::Socket socket);
void RemoveSocketActivity(plat::Socket socket);

}  // namespace gw
