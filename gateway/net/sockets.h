// The gateway's sockets: the shared connect, close and address routines of
// common/runtime/sockets.h by the names the gateway has always used, and the socket
// options of SMPP connections (client links and server sessions alike).
#pragma once

#include "common/runtime/sockets.h"
#include "platform/socket.h"

namespace gw {

using common::kConnectTimeoutMs;
using common::ConnectToHost;
using common::WaitForSocketData;
using common::WaitForSocketClose;
using common::CloseSocketGracefully;
using common::CloseConnectionGracefully;
using common::ParseDottedQuad;
using common::IsDottedQuad;
using common::IpPattern;
using common::ParseIpPattern;
using common::SendData;

// Receive buffer 32768 bytes; then TCP_NODELAY when [ORVIK] SMPPNoDelay is
// true, else a send buffer of 16384 bytes.
void SetSMPPNoDelay(plat::Socket socket);

}  // namespace gw
