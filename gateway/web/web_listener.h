// The listener thread of the gateway's web port. main opens the listening
// socket (bound, backlog 100), starts this thread with it and closes it at
// shutdown; the thread never closes it.
#pragma once

#include "platform/socket.h"

namespace gw {

// Thread procedure: until the stop flag is set, waits for a connection in
// one-second rounds and hands each accepted socket on. Until the web
// interface serves requests, an accepted connection is closed at once.
// Ends on a wait error or when the socket is closed.
void ThreadListenForConnections(plat::Socket listener);

}  // namespace gw
