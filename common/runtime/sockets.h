// Outgoing TCP connections of both programs, the graceful close of connections
// it ends itself, the reuse test of kept sockets, and the reading of dotted
// IPv4 addresses and address patterns. Every outgoing connection (SMSC
// links, the HTTP client, requests to the relay) is made by ConnectToHost.
// No files; sockets only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/runtime/ferlo_api.h"
#include "platform/socket.h"

namespace common {

// Time limit of one connect attempt to one address.
inline constexpr uint32_t kConnectTimeoutMs = 20000;

// Connects to host and port and stores the new socket in *out (blocking
// mode; the caller closes it). A host that ends in "#" and decimal digits
// names the same host as without that suffix (it only tells connections to
// one host apart). A dotted address is connected to directly; a name is
// resolved, and its addresses are tried once each starting at the index
// TickCount() mod n, wrapping round, so successive connections spread over
// them. Each attempt is bounded by timeout_ms and made on a new socket bound
// first to local_address (network order, any port) when that is not 0, so a
// program that listens on one of the host's addresses also connects from it.
// Returns 0 when connected (*reached, when given, is the address connected
// to, network order), 1 when the name did not resolve (*resolved = false) or
// every address failed, 2 when no socket could be made at all (*out is then
// kInvalidSocket). Logs nothing; may
// block for the resolver and the attempts.
int ConnectToHost(const std::string& host, uint16_t port, plat::Socket* out,
                  uint32_t timeout_ms = kConnectTimeoutMs, bool* resolved = nullptr,
                  uint32_t local_address = 0, uint32_t* reached = nullptr);

// A test of a kept socket, without waiting: 1 when nothing is readable or
// bytes are waiting to be read; 0 when it is readable with nothing waiting
// (the peer has closed) or the poll or the byte count fails.
int WaitForSocketData(plat::Socket socket);

// After the caller has shut down sending: reads and discards what arrives
// until the peer closes, an error, seconds have passed, max_bytes have been
// discarded, or the program stops. The reason it ended is logged under
// "WaitForSocketClose" (nothing when a limit or the stop flag ended it).
// Blocks at most about seconds.
void WaitForSocketClose(plat::Socket socket, uint32_t seconds, size_t max_bytes = SIZE_MAX);

// Ends a connection from our side: shuts down sending, waits up to 60 s for
// the peer to close (WaitForSocketClose) and closes the socket. A socket
// without a peer (a listener) is shut down and closed at once, which also
// wakes a thread blocked in accept on it. kInvalidSocket is ignored.
void CloseSocketGracefully(plat::Socket socket);
// The same for a socket the caller knows to be a connection (accepted, or
// connected by us), without first asking whether it is a listener; a
// socket whose sending side cannot be shut down is closed at once.
void CloseConnectionGracefully(plat::Socket socket);
// CloseConnectionGracefully that reads at most max_bytes of what the peer
// still sends before it closes.
void CloseConnectionReadingAtMost(plat::Socket socket, size_t max_bytes);

// The one reader of dotted IPv4 text, shared by the checks and the
// conversion to an address, so that what one accepts the other can use.
// Leading spaces and trailing characters of codes 1 to 32 are ignored; the
// text must then be four dot-separated decimal numbers of 0 to 255, none of
// them empty. *address (may be null) gets the address in network order.
bool ParseDottedQuad(std::string_view text, uint32_t* address);

// ParseDottedQuad, and the first number is not 0.
bool IsDottedQuad(std::string_view text);

// An address pattern: one to four dot-separated parts, each a decimal number
// of 0 to 255 or "*" (-1); missing parts are 0, so "10.*" is 10.-1.0.0.
// Leading spaces and trailing blanks are ignored; at most 249 characters.
// An empty part ("1..2") or any other character makes it unparsable: false,
// and every part is set to -2.
using IpPattern = std::array<int, 4>;
bool ParseIpPattern(std::string_view text, IpPattern& parts);

// Sends all of data, through the SSL session when one is given and SSL is
// available, else on the socket (waiting up to 60 s for room each time).
// False, after logging "Error on send data" under "SendData", when any part
// cannot be sent.
bool SendData(plat::Socket socket, FerloSession* ssl, const void* data, size_t length);
inline bool SendData(plat::Socket socket, FerloSession* ssl, std::string_view data) {
  return SendData(socket, ssl, data.data(), data.size());
}

}  // namespace common
