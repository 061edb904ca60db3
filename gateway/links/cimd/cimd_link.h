// The "CIMD - host:port" link: the CIMD2 engine libhespel.so
// (gateway/core/cimd_binding.h) behind the shared UCP/CIMD2 link
// (gateway/links/ucp_cimd_link.h), and the engine's receive callbacks.
#pragma once

#include "gateway/links/connection_thread.h"
#include "gateway/links/ucp_cimd_link.h"

namespace gw {

// The link's view of libhespel.so.
const UcpCimdEngine& CimdEngine();

// The engine's receive callbacks: the extended one (with flags, id and
// extra parameters), registered when the engine exports its setter, and
// the plain one. Both hand the message to inbound processing and return 1
// when it was stored, else 0 so that the SMSC delivers it again.
int CIMDReceiveMessageCallbackEx(const char* connection, const char* sender,
                                 const char* recipient, unsigned int pid, unsigned int dcs,
                                 const char* udh, const char* text, unsigned int msg_flags,
                                 int binary, const char* message_id,
                                 const char* extra_parameters);
int CIMDReceiveMessageCallback(const char* connection, const char* sender, const char* recipient,
                               unsigned int pid, unsigned int dcs, const char* udh,
                               const char* text, int binary);

// The CIMD2 branch of ThreadProcessModem.
void RunCimdBranch(ConnectionThreadState& state);

// Installs the CIMD2 branch into the connection thread frame when the
// engine is bound. Called once by main at start-up, after BindCimdLibrary.
void InstallCimdLink();

}  // namespace gw
