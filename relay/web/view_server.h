// The MMS-to-SMS web view server: the small HTTP server of an SMS route
// (its [MMSSMS] ServerPort) where a handset without MMS enters its number
// and the four-digit code of its SMS, gets the message page (WML or XHTML
// by its Accept: header) and the parts, and marks the message delivered.
// The route worker opens the listening socket and starts the listener; the
// listener starts one thread per connection, and every connection serves
// one request. Pages come from the MMS-to-SMS data directory
// (relay::GetMmsSmsDataDirectory); nothing outside it is read. A wrong
// code, for a page or a part, is a failed login of its number (held back,
// counted per address and per number); a number whose codes were wrong too
// often is locked for ViewCodeLockSeconds, its codes refused unchecked.
#pragma once

#include "platform/socket.h"

namespace relay {

// Thread procedure: accepts on listen_socket (30-second waits) until the
// stop flag is set or the socket fails (as when the route worker closes
// it); does not close listen_socket.
void ThreadListenForConnectionsMMSSMS(plat::Socket listen_socket);

// Thread procedure: serves one request on socket, then closes it.
void ThreadProcessConnectionMMSSMS(plat::Socket socket);

}  // namespace relay
