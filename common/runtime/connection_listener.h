// The accept side of the TCP servers of both programs (the web ports, the
// SMPP server's ports, the relay's web and SSL web ports): a small pool of acceptor threads per listening socket,
// each blocking in accept and serving the connection it takes itself, so a
// request costs no hand-off to another thread. Every connection is still
// served at once on a thread of its own: the acceptor that takes a
// connection while no other one waits starts another before it serves, so
// a slow or silent client never holds up the accept of the next one.
// Touches no files. main opens and closes the listening sockets; the
// acceptors never close them.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/socket.h"

namespace common {

// Serves one accepted connection (peer in network order) and closes it. It
// sets up its own ThreadFrame.
using ConnectionProcedure = std::function<void(plat::Socket socket, uint32_t peer_address)>;

// At most this many acceptors wait on a listener once a burst is over (the
// calling thread of RunConnectionListener may add one); more end.
inline constexpr uint32_t kMaxIdleAcceptors = 8;

// Runs the acceptors of listener, the calling thread being the first, and
// returns once it stops accepting: when the stop flag is set (it looks at
// it at least every 30 s and after each connection) or the listener is shut
// down or closed, which is how main ends them. The other acceptors end the
// same way or, after serving, when kMaxIdleAcceptors already wait.
//
// While waiting in accept an acceptor is registered under thread_name; it
// gives its registration up while procedure runs. Each acceptor counts as
// busy from its start to its end, so shutdown waits for acceptors as it
// waited for the listener and connection threads; an acceptor that waits
// in accept ends at once when main closes the listener.
//
// A failed accept (no descriptors left, for one) pauses 100 ms and is tried
// again; the first failure of a run is logged under tag ("Error accepting
// connection: <reason>"), and the listener goes on accepting. When
// another acceptor cannot be started, "Error starting thread" is logged
// under tag and the connection is served all the same. The listener is put
// in blocking mode with a receive time limit (plat::PrepareBlockingAccept);
// when that fails, nothing is accepted and the call returns at once.
// thread_name and tag must live for the process (string literals).
//
// At most limits.per_port connections are served at once, and at most
// limits.per_address from one client address, counted over every listener
// of the process; one past either is closed at once, unserved, and "Too
// many connections - refused <address>" is logged under tag. A client
// address that holds no connection at all is still served past the port's
// limit, up to a reserve of a tenth of it, so that a few addresses holding
// the port do not shut every other client out. Logs go to common::Log.
struct ConnectionLimits {
  uint32_t per_port = 500;
  uint32_t per_address = 50;
};
void RunConnectionListener(plat::Socket listener, const char* thread_name, const char* tag,
                           ConnectionProcedure procedure, const ConnectionLimits& limits);

}  // namespace common
