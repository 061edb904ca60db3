// Sharing one modem between its SMS connection thread and other work on
// the same modem (MMS retrieval over its data connection, the relay's MM1
// routes): an in-process arbiter keyed by modem name, or vadrin's pool. A holder learns that someone else waits
// (ModemRequested) and hands the modem over by releasing it. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace gw::modem {

using ModemHandle = uint64_t;  // 0: not allocated

// Takes the modem `name`, waiting up to wait_seconds while another holder
// has it (that holder then sees ModemRequested). Gives 0 when the wait
// ended, or the stop flag (may be null) was set, before the modem was free.
ModemHandle ModemAllocate(const std::string& name, unsigned wait_seconds,
                          const std::atomic<bool>* stop);
// True when another caller waits in ModemAllocate for the modem held by handle.
bool ModemRequested(ModemHandle handle);
// Gives the modem back; waiters wake. Unknown handles are ignored.
void ModemRelease(ModemHandle handle);

// The pool the modem threads use: vadrin's, shared with the relay and held
// by a kernel lock, when libvadrin.so is bound; else the arbiter above.
ModemHandle PoolAllocate(const std::string& name, unsigned wait_seconds, const std::atomic<bool>* stop);
bool PoolRequested(ModemHandle handle);
void PoolRelease(ModemHandle handle);

}  // namespace gw::modem
