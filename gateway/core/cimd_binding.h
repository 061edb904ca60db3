// Run-time binding of libhespel.so, the CIMD2 engine of the "CIMD - "
// links, done once by main at start-up beside liblurvin.so (see
// protocol_binding.h for the pattern).
//
// Reads and writes no files. When the library or a required entry point is
// missing, the library is released and counted as absent: CIMD connections
// then fail every attempt with "CIMD Failure -- Support DLL HESPEL.DLL did
// not initialize". The outcome is kept for the life of the process.
#pragma once

#include <span>

#include "gateway/core/library_binding.h"
#include "libs/hespel/hespel_api.h"

namespace gw {

// The bound entry points, in binding order; CIMDSetReceiveMessageCallbackEx,
// CIMDSetLogCallback and CIMDSubmitMessageEx are optional.
struct HespelApi {
  CIMDConnectFn CIMDConnect;
  CIMDBindFn CIMDBind;
  CIMDSubmitMessageFn CIMDSubmitMessage;
  CIMDEnquireLinkFn CIMDEnquireLink;
  CIMDCheckLinkStatusFn CIMDCheckLinkStatus;
  CIMDYieldFn CIMDYield;
  CIMDErrorTextFn CIMDErrorText;
  CIMDSetReceiveMessageCallbackFn CIMDSetReceiveMessageCallback;
  CIMDSetReceiveMessageCallbackExFn CIMDSetReceiveMessageCallbackEx;  // optional
  CIMDSetDebugModeFn CIMDSetDebugMode;
  CIMDSetLogCallbackFn CIMDSetLogCallback;  // optional
  CIMDSubmitMessageExFn CIMDSubmitMessageEx;  // optional: gives the SMSC's message id
};

std::span<const EntryPoint> HespelEntryPoints();

// Binds libhespel.so, sets its debug mode (1 when [ORVIK] Debug is on and
// NoDebugProtocol off) and sends its log lines to the debug log. Call once,
// from main, before the connection threads start. True when bound.
bool BindCimdLibrary();

// The bound engine, null when absent (or before BindCimdLibrary).
const HespelApi* Hespel();

// Tests: installs a table of their own (null: none), as if bound.
void SetHespelApiForTest(const HespelApi* api);

}  // namespace gw
