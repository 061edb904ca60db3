// The relay's listening sockets: the web port, the SSL web port, a web port
// the system chooses while the fixed one cannot be had, and the SMTP and
// POP3 ports. Each listener thread binds its own socket (retrying every 5 s
// while the port is taken), reports in bytes 1 to 4 of the relay's shared
// block, and serves connections on the shared acceptor threads
// (common/runtime/connection_listener.h) with the procedure it is given, so the
// connection handlers can live in rooms above this one.
//
// Reads [QUIB] WebPort, WebPortSSL, SMTPPort, POP3Port at each attempt;
// the dynamic listener writes [QUIB] WebPortDynamic of QUIB.INI.
#pragma once

#include <cstdint>

#include "common/runtime/connection_listener.h"

namespace relay {

// Connections at once: a port, and a client address over all the relay's
// ports (a share well below a port's, so that a few addresses cannot take
// one whole).
inline constexpr common::ConnectionLimits kRelayConnectionLimits{1000, 50};

// Thread bodies; each runs in its own frame and returns at the stop flag or
// when CloseRelayListeners closed its socket. On the first failure to bind
// WebPort the web listener reports it and starts the dynamic listener with
// the same procedure.
void ThreadListenForConnections(common::ConnectionProcedure procedure);
void ThreadListenForSSLConnections(common::ConnectionProcedure procedure);
void ThreadListenForConnectionsDynamic(common::ConnectionProcedure procedure);
void ThreadListenSMTPIn(common::ConnectionProcedure procedure);
void ThreadListenPOP3In(common::ConnectionProcedure procedure);

// Shuts down and closes every listening socket, which ends the accept
// waits at once. Called by shutdown before it waits for busy threads.
void CloseRelayListeners();

// The ports the listeners hold, read back from their sockets, for the start
// message: 0 while a socket is not open. The web port is the dynamic
// listener's while that serves in the fixed one's place.
uint16_t BoundWebPort();
uint16_t BoundSslWebPort();
uint16_t BoundSmtpPort();

// True once the web listener (or the dynamic one in its place), the SSL web
// listener when ssl_started, and the SMTP listener have each made their first
// attempt at a port, whether or not they took it.
bool RelayListenersSettled(bool ssl_started);

// The port a URL naming the relay carries: [QUIB] WebPort, or when that is
// 0 the port the web listener took (the dynamic one while it serves in the
// fixed one's place; the fixed default before either is bound).
uint16_t WebUrlPort();

// "N" of a [QUIB] port key as a port: 0 when empty or not a number in range.
uint16_t ReadPortSetting(const char* key);

}  // namespace relay
