// Process-wide run state of the gateway: the stop flag every long-running
// thread polls, the single-instance shared-memory block "ZINT_ORVIK_ShMem"
// (byte 0 is the outside controller's stop request, bytes 1 to 4 report the
// web and SMPP servers and are read by the status pages), the two auto-reset
// events that wake the inbound workers, and HandlerRoutine, which turns a
// console control event into a stop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/signals.h"
#include "platform/thread.h"

namespace gw {

// Shown in the start, stop, port and second-instance messages.
inline constexpr char kProductBanner[] = "Zint SMS/MMS Gateway v" ZINT_VERSION;

inline constexpr char kShMemName[] = "ZINT_ORVIK_ShMem";
inline constexpr size_t kShMemSize = 512;

// Bytes of the shared-memory block that have a meaning.
enum ShMemByte : size_t {
  kShMemStopRequest = 0,     // non-zero: stop (the controller, or a restart)
  kShMemWebStarted = 1,      // the web listening sockets were dealt with
  kShMemWebPortFailed = 2,   // the web port could not be opened
  kShMemSmppStarted = 3,     // the SMPP server listens
  kShMemSmppFailed = 4,      // the SMPP server could not be started
};

// The stop flag: false while running. Set by HandlerRoutine, the supervisor
// loop and shutdown; lock-free, safe from any thread.
bool StopRequested();
void SetStopFlag();

// main attaches the mapped block once it owns it (null detaches). Until then
// reads give 0 and writes are dropped. Safe from any thread.
void AttachSharedBlock(volatile uint8_t* bytes);
uint8_t SharedByte(size_t index);
void SetSharedByte(size_t index, uint8_t value);

// The first event wakes the workers of received messages (.IN files), the
// second the workers of received receipts (.REC files). Writers Set them
// after publishing a file; workers Wait with a time limit.
plat::AutoResetEvent& InboundSmsEvent();
plat::AutoResetEvent& InboundReceiptEvent();

// Whether the [IPNotify] section of QUIB.INI holds entries; set at start,
// may be refreshed while running.
bool IpNotifyPresent();
void SetIpNotifyPresent(bool present);

// Console control handler: Ctrl+C, Ctrl+Break, console close and system
// shutdown set the stop flag and log "Initiating shutdown..."; main then
// shuts down through its loop. Runs on the platform's signal thread.
void HandlerRoutine(plat::ControlEvent event);

}  // namespace gw
