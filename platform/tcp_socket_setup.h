// Set-up of an outgoing TCP socket before a protocol engine connects it:
// creation, a fixed local address and port, buffer sizes and Nagle's
// algorithm. The SMPP client link uses these; the engine (liblurvin.so)
// makes the connection itself on the socket it is handed.
#pragma once

#include <cstdint>

#include "platform/socket.h"

namespace plat {

// A new blocking IPv4 TCP socket (close-on-exec); kInvalidSocket with
// *err = errno on failure.
Socket TcpSocket(int* err = nullptr);

// Binds s to address (network order, 0 = any) and port (0 = any), with
// SO_REUSEADDR so a fixed local port can be taken again while the last
// connection's port lingers. False with *err = errno on failure.
bool BindLocal(Socket s, uint32_t address, uint16_t port, int* err = nullptr);

// SO_RCVBUF and SO_SNDBUF; a size of 0 leaves that buffer as it is.
bool SetBufferSizes(Socket s, int receive_bytes, int send_bytes);

// TCP_NODELAY on.
bool SetNoDelay(Socket s);

}  // namespace plat
