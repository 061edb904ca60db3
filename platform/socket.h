// BSD sockets, IPv4. Every blocking call takes a time limit so a thread
// always comes back to look at the stop flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

using Socket = int;
constexpr Socket kInvalidSocket = -1;

// Creates, binds (SO_REUSEADDR) and listens. address is in network order
// (0 = any). Returns kInvalidSocket and sets *stage ("socket", "bind",
// "listen") and *err (errno) on failure.
Socket TcpListen(uint32_t address, uint16_t port, int backlog,
                 const char** stage = nullptr, int* err = nullptr);
// Binds a UDP socket; kInvalidSocket on failure (*err = errno). With
// reuse_address the socket is bound with SO_REUSEADDR, so that several
// senders of the same well-known source port can hold it at once.
Socket UdpBind(uint32_t address, uint16_t port, int* err = nullptr, bool reuse_address = false);
// Sends one datagram of size bytes to address:port (network order, port in
// host order). False unless all of it went (*err = errno, or EMSGSIZE).
bool UdpSendTo(Socket s, uint32_t address, uint16_t port, const void* data, size_t size,
               int* err = nullptr);
// Receives one datagram into buffer (a longer one is cut to size);
// *address gets the sender (network order). The datagram's length kept, or
// -1 on error (errno set).
long UdpReceiveFrom(Socket s, void* buffer, size_t size, uint32_t* address);
// The same, with the sender's port (host order) in *port.
long UdpReceiveFrom(Socket s, void* buffer, size_t size, uint32_t* address, uint16_t* port);
// Port a socket is bound to (host order), 0 on error.
uint16_t LocalPort(Socket s);

// Waits up to timeout_ms for a connection. Returns the accepted socket,
// kInvalidSocket on time-out (*timed_out = true) or error.
Socket AcceptTimeout(Socket listener, uint32_t timeout_ms, bool* timed_out,
                     uint32_t* peer_address = nullptr);

// Accepting from one listener on several threads at once. Each waiting
// thread blocks in accept and the kernel hands every connection to exactly
// one of them; a poll() on the shared listener would wake them all.
//
// PrepareBlockingAccept puts a listener in blocking mode with a receive time
// limit of round_ms (0: none), which bounds each AcceptBlocking wait. Call it
// once, before any thread waits; false on failure (errno set). A listener so
// prepared may still be used with AcceptTimeout, but a connection that goes
// away between its poll and its accept then holds it for up to round_ms.
enum class AcceptStatus {
  kAccepted,  // the connection is returned
  kTimedOut,  // nothing within the round, a signal, or the peer left first: wait again
  kFailed,    // a shortage (descriptors, memory; errno set): pause before the next try
  kClosed,    // the listener was shut down or closed: stop waiting on it
};
bool PrepareBlockingAccept(Socket listener, uint32_t round_ms);
// Waits in accept for one connection. Returns it (close-on-exec, blocking,
// without the listener's receive time limit; peer in network order in
// *peer_address) with kAccepted, else kInvalidSocket with the reason.
Socket AcceptBlocking(Socket listener, AcceptStatus* status, uint32_t* peer_address = nullptr);

// Connects with a time limit; kInvalidSocket on failure (*err = errno).
Socket TcpConnect(const std::string& host, uint16_t port, uint32_t timeout_ms,
                  int* err = nullptr);
// Connects a socket the caller created (and may have bound to a local
// address) to address:port (network order) within timeout_ms, leaving it
// blocking. False on failure (*err = errno; ETIMEDOUT after the limit); the
// socket stays the caller's to close.
bool ConnectSocket(Socket s, uint32_t address, uint16_t port, uint32_t timeout_ms,
                   int* err = nullptr);
// Puts a new connection to address:port (network order) in s's place: a
// fresh socket is connected within timeout_ms and takes over s's descriptor
// number (close-on-exec), closing the connection s had, so whoever holds s
// now holds the new connection. False on failure (*err = errno), with s
// left as it was.
bool ReconnectSocket(Socket s, uint32_t address, uint16_t port, uint32_t timeout_ms, int* err = nullptr);
// Address (network order) and port (host order) of the peer of a connected
// socket; false when it has none.
bool PeerAddress(Socket s, uint32_t* address, uint16_t* port);

// 1 readable, 0 time-out, -1 error.
int WaitReadable(Socket s, uint32_t timeout_ms);
// Waits up to timeout_ms until s is readable (read) or writable (write), as
// asked: 1 ready (or hung up: the next call on it tells), 0 time-out, -1
// error. For sockets a library drives (a database client's).
int WaitReady(Socket s, bool read, bool write, uint32_t timeout_ms);
// Waits up to timeout_ms for the peer to close its side of a connection
// (or the connection to fail): 1 when it has, 0 otherwise. Bytes the peer
// sent and nobody read yet neither count nor hide a close behind them.
int WaitPeerClosed(Socket s, uint32_t timeout_ms);
// Sends everything (MSG_NOSIGNAL), waiting up to timeout_ms for room; false on error.
bool SendAll(Socket s, const void* data, size_t size, uint32_t timeout_ms = 60000);
// recv once; -1 error, 0 orderly close.
long Receive(Socket s, void* buffer, size_t size);
// What a receive that never waits found.
enum class ReceiveStatus {
  kData,       // *got (> 0) bytes were received
  kNothingYet, // nothing has arrived yet; the connection is open
  kEnd,        // the peer closed its side (orderly close)
  kFailed,     // an error (errno set)
};
// recv once without blocking (MSG_DONTWAIT), whatever the socket's mode;
// size must not be 0. *got is 0 unless kData.
ReceiveStatus ReceiveNoWait(Socket s, void* buffer, size_t size, size_t* got);
// Bytes waiting to be read (FIONREAD), -1 on error.
long PendingBytes(Socket s);

// Bytes sent on a TCP socket that the peer has acknowledged (TCP_INFO);
// false on error.
bool BytesAcknowledged(Socket s, uint64_t* bytes);
// shutdown(SHUT_RDWR) without closing: a thread blocked on the socket (or
// in accept on a listener) wakes, and reads see the end.
void ShutdownBoth(Socket s);
// shutdown(SHUT_RDWR) then close, so a thread blocked on the socket wakes.
void CloseSocketGracefully(Socket s);
void CloseSocket(Socket s);

// Dotted text of an address in network order.
std::string AddressText(uint32_t address);

// The IPv4 addresses of host (network order) in resolver order; a dotted
// address is returned as it stands. Empty when the name does not resolve.
// May block for the resolver's own time limits.
std::vector<uint32_t> ResolveIPv4(const std::string& host);
// shutdown(SHUT_WR): tells the peer we will send no more; the socket stays
// readable. False when it fails (a socket that was never connected; note
// that a listening socket accepts it and is left as it was).
bool ShutdownSend(Socket s);
// Sets a receive time limit (SO_RCVTIMEO) so a blocking read on the socket,
// including one inside an SSL library, comes back after timeout_ms with an
// error instead of waiting for ever. 0 removes the limit.
bool SetReceiveTimeout(Socket s, uint32_t timeout_ms);
// A send on s that finds no room for timeout_ms fails (EAGAIN) instead of
// waiting for ever (SO_SNDTIMEO); 0 removes the limit.
bool SetSendTimeout(Socket s, uint32_t timeout_ms);

}  // namespace plat
