// The gateway's own SMPP server: client applications connect as to an
// SMSC, on a plain port (SMPPPort) and an SSL port (SMPPPortSSL), bind with
// an account that may log in over SMPP, submit messages into the outbound
// queue (smpp_server_submit.h) and, bound as receiver or transceiver,
// receive the messages and receipts queued for their account
// (smpp_server_delivery.h). The SMPP engine liblurvin.so speaks the
// protocol on the sockets the gateway accepts and owns.
//
// Files: a session flag file
// <private data>/SMPPData/ActiveUsers/<peer>-<port>-<S|R|T>-<account>.FLG
// exists, locked, for the life of each bound session; it is deleted at the
// end (retention deletes one that no session holds). Sessions read
// [ORVIK] of ORVIK.INI and USERS.DAT (through pradlo).
//
// Threads: main opens the listening sockets at start-up
// (OpenSmppServerPorts) and starts one listener thread per socket, the
// first of a small pool of acceptors (gateway/core/connection_listener.h);
// each connection is served at once by the acceptor that took it. Sessions
// share the accounts' state, the count of refused logins and the socket
// activity list (pacing.h); the engine's activity callback runs on the
// session threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "libs/lurvin/lurvin_api.h"
#include "platform/socket.h"

namespace gw {

// The listening sockets of the SMPP server (kInvalidSocket: not listening).
struct SmppServerSockets {
  plat::Socket plain = plat::kInvalidSocket;
  plat::Socket ssl = plat::kInvalidSocket;
};

// Start-up: when the SMPP engine is bound, registers the server callbacks
// with it and opens SMPPPort and, with server_ssl (ferlo and a server
// certificate), SMPPPortSSL, each bound to GetBindAddress() with backlog
// 100. A port that opens sets shared byte 3 and logs "Zint SMS/MMS Gateway
// SMPP [SSL ]server started on port number %u"; one that cannot be opened
// is logged, reported as an error event with an alert, sets shared byte 4,
// and the program runs without it.
SmppServerSockets OpenSmppServerPorts(bool server_ssl);
// Shutdown: closes the listening sockets, which ends their listener threads.
void CloseSmppServerPorts(SmppServerSockets& sockets);

// Listener threads: RunConnectionListener with the connection procedures
// below, registered under their own names while they wait; they return at
// the stop or once the listening socket is closed, and never close it.
void ThreadListenForSMPPConnections(plat::Socket listener);
void ThreadListenForSSLSMPPConnections(plat::Socket listener);

// Connection threads (peer in network order). The SSL form makes the
// server side of a TLS session first; a failed handshake is logged under
// "ThreadProcessSSLSMPPConnection" and closes the socket.
void ThreadProcessSMPPConnection(plat::Socket socket, uint32_t peer_address);
void ThreadProcessSSLSMPPConnection(plat::Socket socket, uint32_t peer_address);

// One client session, from the wait for its bind (at most 120 s) to the
// end; closes the socket and frees ssl (may be null) before it returns.
// A refused login is answered negatively after a pause that grows with the
// refusals since the last accepted login; a client that closes meanwhile
// is let go at once. While the pause of a wrong name or password runs, the
// other binds from its address are refused at once without being checked
// (common/web/login_failures.h, RefuseWhileHeld). Transmitters submit through the
// engine's callback; receivers and transceivers also get the account's
// queued messages. A session ends when the program stops, the client
// unbinds or closes, the engine asks for a close, the client has been idle
// longer than SMPPServerEnquireLink seconds, or the account no longer
// admits it (checked every SMPPServerValidateUserInterval seconds).
void InternalProcessSMPPConnection(plat::Socket socket, FerloSession* ssl,
                                   uint32_t peer_address);

// The engine's activity callback: close_request non-zero asks the session
// on socket_fd to end; zero stamps its last activity.
void SMPPServerActivityCallback(int socket_fd, int close_request);

// The [ORVIK] settings a session reads when it starts.
struct SmppServerSessionSettings {
  uint32_t enquire_link_seconds = 120;  // SMPPServerEnquireLink; 0: no idle limit
  uint32_t max_connections = 4;         // SMPPServerMaxConnectionsPerUser
  uint32_t validate_seconds = 60;       // SMPPServerValidateUserInterval
};
SmppServerSessionSettings ReadSmppServerSessionSettings();

// The flag file of a session (bind_kind as lurvin_api.h: 2 gives "S", 1
// "R", 9 "T"); the account is made safe for a file name.
std::string SmppSessionFlagPath(std::string_view peer, uint16_t peer_port, uint32_t bind_kind,
                                std::string_view account);

}  // namespace gw
