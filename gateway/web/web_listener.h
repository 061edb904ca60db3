// The listener and connection threads of the gateway's web ports. main
// opens the listening sockets (bound, backlog 100), records the ports with
// SetWebPorts, starts one listener thread per socket and closes the sockets
// at shutdown; the threads never close them. Each accepted connection gets
// its own thread, which hands it to InternalProcessConnection.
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

// Thread procedures of the two listeners: until the stop flag is set, wait
// for a connection in rounds of 30 s and start a connection thread for
// each; a failed accept pauses briefly and goes on, a wait error (the
// socket closed at shutdown) ends the thread.
void ThreadListenForConnections(plat::Socket listener);
void ThreadListenForSSLConnections(plat::Socket listener);

// Thread procedures of one accepted connection (peer in network order).
// The SSL form makes the server side of a TLS session first (the handshake
// is bounded by ferlo's time limit); a failed handshake is logged with the
// SSL layer's text under "ThreadProcessSSLConnection" and closes the socket.
void ThreadProcessConnection(plat::Socket socket, uint32_t peer_address);
void ThreadProcessSSLConnection(plat::Socket socket, uint32_t peer_address);

}  // namespace gw
