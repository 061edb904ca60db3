// The web submission server's handling of one connection: one request is
// read and answered, then the connection is closed (HTTP/1.0, no
// keep-alive). The frame around every request: the HTTPS redirect, the IP
// restriction check, the administration paths, authentication, the path
// dispatch, the message-submitted reply and the web menu.
//
// Removes the request's upload directory (multipart.h) when it is done.
#pragma once

#include <cstdint>

#include "libs/ferlo/ferlo_api.h"
#include "platform/socket.h"

namespace gw {

struct WebContext;

// Serves the accepted connection (ssl null for plain HTTP) from the client
// at peer_address (network order) on the calling thread, registered as
// "ThreadProcessConnection". Owns the socket and the session: frees the
// session, closes the socket gracefully and logs "Request processing
// complete" before it returns.
void InternalProcessConnection(plat::Socket socket, FerloSession* ssl, uint32_t peer_address);

// Answers the request read into context (everything after the read: the
// steps from the HTTPS redirect to the web menu).
void ServeWebRequest(WebContext& context);

}  // namespace gw
