// The gateway's connection limits for the shared acceptor threads.
#include "gateway/core/settings.h"
#include "gateway/net/connection_listener.h"

namespace gw {

// Both limits are read from the settings at each call.
ConnectionLimits ConnectionLimitsFromSettings() {
  ConnectionLimits limits;
  limits.per_port = Settings().MaxConnectionsPerPort;
  limits.per_address = Settings().MaxConnectionsPerAddress;
  return limits;
}

// The limits are read once, when this listener starts, and then passed on to common's acceptor
// threads.
void RunConnectionListener(plat::Socket socket, const char* thread_name, const char* tag,
                           ConnectionProcedure procedure) {
  common::RunConnectionListener(socket, thread_name, tag, procedure, ConnectionLimitsFromSettings());
}

}  // namespace gw
