// Run-time binding of libgaddro.so, the UCP/EMI engine of the "UCP - "
// links, done once by main at start-up beside liblurvin.so (see
// protocol_binding.h for the pattern).
//
// Reads and writes no files. When the library or a required entry point is
// missing, the library is released and counted as absent: UCP connections
// then fail every attempt with "UCP Failure -- Support DLL GADDRO.DLL did
// not initialize". The outcome is kept for the life of the process.
#pragma once

#include <span>

#include "gateway/core/library_binding.h"
#include "libs/gaddro/gaddro_api.h"

namespace gw {

// The bound entry points, in binding order; UCPSetLogCallback and
// UCPSubmitMessageEx are optional.
struct GaddroApi {
  UCPConnectFn UCPConnect;
  UCPBindFn UCPBind;
  UCPSubmitMessageFn UCPSubmitMessage;
  UCPEnquireLinkFn UCPEnquireLink;
  UCPCheckLinkStatusFn UCPCheckLinkStatus;
  UCPYieldFn UCPYield;
  UCPErrorTextFn UCPErrorText;
  UCPSetReceiveMessageCallbackFn UCPSetReceiveMessageCallback;
  UCPSetDebugModeFn UCPSetDebugMode;
  UCPSetLogCallbackFn UCPSetLogCallback;  // optional
  UCPSubmitMessageExFn UCPSubmitMessageEx;  // optional: gives the SMSC's message id
};

std::span<const EntryPoint> GaddroEntryPoints();

// Binds libgaddro.so, sets its debug mode (1 when [ORVIK] Debug is on and
// NoDebugProtocol off) and sends its log lines to the debug log. Call once,
// from main, before the connection threads start. True when bound.
bool BindUcpLibrary();

// The bound engine, null when absent (or before BindUcpLibrary).
const GaddroApi* Gaddro();

// Tests: installs a table of their own (null: none), as if bound.
void SetGaddroApiForTest(const GaddroApi* api);

}  // namespace gw
