// The server side of a TLS session on a freshly accepted connection, for
// the SSL ports of both programs' web servers and of the SMPP server. Touches no files
// of its own; ferlo reads the server certificate and key (SSLCERT.PEM,
// SSLKEY.PEM) in the data directory.
#pragma once

#include "common/runtime/library_binding.h"
#include "platform/socket.h"

namespace common {

// Makes the server side of a TLS session on socket (the handshake is
// bounded by ferlo's time limit). Returns the session, which the caller
// frees with Ssl()->sslFreeSession. On failure logs the SSL layer's reason
// under tag through common::Log ("SSL library not available" without ferlo, "SSL handshake
// failed" when the layer gives none), closes the socket and returns null.
FerloSession* AcceptSslSession(plat::Socket socket, const char* tag);

}  // namespace common
