// Run-time binding of the protocol library liblurvin.so (the SMPP engine of
// the SMSC links and of the SMPP server), done once by main at start-up,
// after the global settings are read and before any listening socket opens.
//
// Reads and writes no files. The library is looked for beside the program
// first (plat::LoadProductLibrary). When a required entry point is missing
// the library is released and counted as absent: SMPP connections then fail
// every attempt with "SMPP Failure -- Support DLL LURVIN.DLL did not
// initialize" and the SMPP server ports stay closed. The outcome is kept for
// the life of the process; the library is never unloaded.
#pragma once

#include <span>

#include "gateway/core/library_binding.h"
#include "libs/lurvin/lurvin_api.h"

namespace gw {

// The bound entry points. The first twenty are the engine's required ones,
// in binding order; SMPPSubmitMessageAsync and
// SMPPServerSetActivityCallback are optional, as are the three set-up hooks
// after them (log lines, ferlo's I/O, wake-ups), SMPPYieldWake (a yield
// that new queue files can end early), SMPPSetAddressRange (the
// address range of a connection's binds), SMPPSetCommandTimeout (how
// long its waiting requests wait), SMPPSetLateSubmitCallback (submits
// accepted after their time ran out) and SMPPServerRejectLoginStatus (a
// bind refused with a status of the server's choosing), which this engine
// offers.
struct LurvinApi {
  SMPPSetDebugModeFn SMPPSetDebugMode;
  SMPPBindFn SMPPBind;
  SMPPSubmitMessageFn SMPPSubmitMessage;
  SMPPSubmitMessageAsyncFn SMPPSubmitMessageAsync;  // optional
  SMPPUnbindFn SMPPUnbind;
  SMPPConnectFn SMPPConnect;
  SMPPErrorTextFn SMPPErrorText;
  SMPPEnquireLinkFn SMPPEnquireLink;
  SMPPSetReceiveMessageCallbackFn SMPPSetReceiveMessageCallback;
  SMPPYieldFn SMPPYield;
  SMPPServerYieldFn SMPPServerYield;
  SMPPServerWaitForLoginFn SMPPServerWaitForLogin;
  SMPPServerAcceptLoginFn SMPPServerAcceptLogin;
  SMPPServerRejectLoginFn SMPPServerRejectLogin;
  SMPPServerSetReceiveMessageCallbackFn SMPPServerSetReceiveMessageCallback;
  SMPPServerEnquireLinkFn SMPPServerEnquireLink;
  SMPPServerSubmitMessageFn SMPPServerSubmitMessage;
  SMPPCheckLinkStatusFn SMPPCheckLinkStatus;
  SMPPServerSetActivityCallbackFn SMPPServerSetActivityCallback;  // optional
  SMPPReceiveFromAsyncQFn SMPPReceiveFromAsyncQ;
  SMPPSetLogCallbackFn SMPPSetLogCallback;        // optional
  SMPPSetSslIoFn SMPPSetSslIo;                    // optional
  SMPPSetNotifyCallbackFn SMPPSetNotifyCallback;  // optional
  SMPPYieldWakeFn SMPPYieldWake;                  // optional
  SMPPSetAddressRangeFn SMPPSetAddressRange;      // optional
  SMPPSetCommandTimeoutFn SMPPSetCommandTimeout;  // optional
  SMPPSetLateSubmitCallbackFn SMPPSetLateSubmitCallback;  // optional
  SMPPServerRejectLoginStatusFn SMPPServerRejectLoginStatus;  // optional
};

// The table above, in binding order.
std::span<const EntryPoint> LurvinEntryPoints();

// Binds liblurvin.so and sets it up: SMPPSetDebugMode(1 when [ORVIK] Debug
// is on and NoDebugProtocol off, else 0); the engine's log lines go to the
// debug log; ferlo's sslSend, sslRecv and sslDataPending are registered
// when ferlo is available; the engine's wake-ups signal the connection's
// named events "SmppReceiveAsync" and "SmppSubmitAsync". Call once, from
// main, before the connection threads start. True when bound.
bool BindProtocolLibraries();

// The bound engine, null when absent (or before BindProtocolLibraries).
const LurvinApi* Lurvin();

// Tests: installs a table of their own (null: none), as if bound.
void SetLurvinApiForTest(const LurvinApi* api);

// What the engine's wake-up callback does (exposed for tests): signals
// "SmppReceiveAsync" (what = LURVIN_NOTIFY_RECEIVED) or "SmppSubmitAsync"
// (LURVIN_NOTIFY_SUBMIT_DONE) for the connection.
void LurvinNotify(const char* connection, int what);

}  // namespace gw
