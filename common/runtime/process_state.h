// Process-wide run state both programs share: the stop flag every
// long-running thread polls, the single-instance shared-memory blocks (the
// gateway's "ZINT_ORVIK_ShMem" and the relay's "ZINT_QUIB_ShMem"; each
// program owns its own and may open the other's), the product banner, and
// HandlerRoutine, which turns a console control event into a stop.
#pragma once

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/shared_memory.h"
#include "platform/signals.h"

namespace common {

// Shown in the start, stop, port and second-instance messages, and as the
// User-Agent of the HTTP client.
inline constexpr char kProductBanner[] = "Zint SMS/MMS Gateway v" ZINT_VERSION;

// The shared-memory blocks: both 512 bytes, zeroed when created.
inline constexpr char kGatewayShMemName[] = "ZINT_ORVIK_ShMem";
inline constexpr char kRelayShMemName[] = "ZINT_QUIB_ShMem";
inline constexpr size_t kShMemSize = 512;

// Bytes of a block that have a meaning. Byte 0 is the outside controller's
// stop request in both blocks; bytes 1 to 4 are the gateway's, reporting its
// web and SMPP servers to the status pages.
enum ShMemByte : size_t {
  kShMemStopRequest = 0,     // non-zero: stop (the controller, or a restart)
  kShMemWebStarted = 1,      // the web listening sockets were dealt with
  kShMemWebPortFailed = 2,   // the web port could not be opened
  kShMemSmppStarted = 3,     // the SMPP server listens
  kShMemSmppFailed = 4,      // the SMPP server could not be started
};

// Bytes 1 to 4 of the relay's block: its listeners report there, the
// gateway's status page reads them. The web and SSL web listeners share
// bytes 1 and 2.
enum RelayShMemByte : size_t {
  kRelayWebStarted = 1,      // a web port listens
  kRelayWebPortFailed = 2,   // the last attempt to bind a web port failed
  kRelaySmtpStarted = 3,     // the SMTP port listens
  kRelaySmtpPortFailed = 4,  // the last attempt to bind the SMTP port failed
};

// The relay's web port when its settings name none (the gateway calls it).
inline constexpr uint16_t kRelayDefaultWebPort = 8080;

// The stop flag: false while running. Set by HandlerRoutine, the supervisor
// loop and shutdown; lock-free, safe from any thread.
bool StopRequested();
void SetStopFlag();
// The flag itself, for a library that watches it while it waits.
const std::atomic<bool>* StopFlagAddress();
// Sleeps ms in steps of 100 ms, ending early once the stop flag is set, so
// that a thread between two passes does not hold up a stop; false when the
// program began to stop.
bool SleepUnlessStopping(uint32_t ms);

// main attaches its own mapped block once it owns it (null detaches). Until
// then reads give 0 and writes are dropped. Safe from any thread.
void AttachSharedBlock(volatile uint8_t* bytes);
uint8_t SharedByte(size_t index);
void SetSharedByte(size_t index, uint8_t value);

// Start-up of either program. TakeSharedBlock creates the program's block
// `name` in `block` (which lives as long as the process) and attaches it;
// when another instance holds it, or it cannot be made, the reason goes to
// standard error and the program ends through FailStart.
void TakeSharedBlock(plat::SharedBlock& block, const char* name);
// Ends the program with exit code -1 after the console lines still buffered
// (ExitProcess skips exit handlers).
[[noreturn]] void FailStart();
// Creates an INI file empty when it does not exist yet.
void EnsureIniFile(const std::string& path);

// Console control handler: Ctrl+C, Ctrl+Break, console close and system
// shutdown set the stop flag and log "Initiating shutdown..." under
// "HandlerRoutine" (through common's log sink); main then shuts down through
// its loop. Runs on the platform's signal thread.
void HandlerRoutine(plat::ControlEvent event);

}  // namespace common
