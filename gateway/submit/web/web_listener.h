// The listener and connection threads of the gateway's web ports. main
// opens the listening sockets (bound, backlog 100), records the ports with
// SetWebPorts, starts one listener thread per socket and closes the sockets
// at shutdown; the threads never close them. Each listener thread is the
// first of a small pool of acceptors (gateway/core/connection_listener.h):
// the acceptor that takes a connection serves it, by
// InternalProcessConnection, and another acceptor waits meanwhile.
#pragma once

#include <cstdint>

#include "platform/socket.h"

namespace gw {

// The ports the web server listens on (0: none), and whether plain
// requests are sent to the SSL port. Fixed at start-up.
struct WebPorts {
  uint16_t web_port = 0;
  uint16_t ssl_port = 0;
  bool ssl_redirect = false;  // SSLRedirect, only when both ports listen
};
void SetWebPorts(const WebPorts& ports);
WebPorts GetWebPorts();

// Thread procedures of the two listeners, registered as
// "ThreadListenForConnections" and "ThreadLsitenForSSLConnections" while
// they wait: RunConnectionListener with ThreadProcessConnection and
// ThreadProcessSSLConnection. They return at the stop or once main closes
// the socket.
void ThreadListenForConnections(plat::Socket listener);
void ThreadListenForSSLConnections(plat::Socket listener);

// Thread procedures of one accepted connection (peer in network order).
// The SSL form makes the server side of a TLS session first (the handshake
// is bounded by ferlo's time limit); a failed handshake is logged with the
// SSL layer's text under "ThreadProcessSSLConnection" and closes the socket.
void ThreadProcessConnection(plat::Socket socket, uint32_t peer_address);
void ThreadProcessSSLConnection(plat::Socket socket, uint32_t peer_address);

}  // namespace gw
