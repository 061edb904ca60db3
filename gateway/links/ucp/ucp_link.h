// The "UCP - host:port" link: the UCP/EMI engine libgaddro.so
// (gateway/core/ucp_binding.h) behind the shared UCP/CIMD2 link
// (gateway/links/ucp_cimd_link.h), and the engine's receive callback.
#pragma once

#include "gateway/links/connection_thread.h"
#include "gateway/links/ucp_cimd_link.h"

namespace gw {

// The link's view of libgaddro.so.
const UcpCimdEngine& UcpEngine();

// The engine's receive callback: hands a received message or receipt to
// inbound processing; 1 when stored, else 0 so that the engine refuses it
// and the SMSC delivers it again.
int UCPReceiveMessageCallback(const char* connection, const char* sender, const char* recipient,
                              unsigned int pid, unsigned int dcs, const char* udh,
                              const char* text, unsigned int msg_flags, int binary,
                              const char* message_id, const char* extra_parameters);

// The UCP branch of ThreadProcessModem.
void RunUcpBranch(ConnectionThreadState& state);

// Installs the UCP branch into the connection thread frame when the engine
// is bound. Called once by main at start-up, after BindUcpLibrary.
void InstallUcpLink();

}  // namespace gw
