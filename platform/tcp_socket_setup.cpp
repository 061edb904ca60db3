// Set-up of outgoing TCP sockets. See the header.
#include "platform/tcp_socket_setup.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace plat {

Socket TcpSocket(int* err) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // errno is stored only when the caller passed err; any negative result from socket() comes back
  // as kInvalidSocket.
  if (s < 0 && err != nullptr) *err = errno;
  return s < 0 ? kInvalidSocket : s;
}

bool BindLocal(Socket s, uint32_t address, uint16_t port, int* err) {
  int on = 1;
  // The setsockopt result is ignored, so bind below is tried even if SO_REUSEADDR could not be
  // set.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address;
  local.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) return true;
  if (err != nullptr) *err = errno;
  return false;
}

bool SetBufferSizes(Socket s, int receive_bytes, int send_bytes) {
  bool ok = true;
  if (receive_bytes > 0) {
    // The call comes before "&& ok", so a failed receive size never skips the send size; sizes of
    // zero or less leave that buffer untouched.
    ok = setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_bytes, sizeof receive_bytes) == 0 && ok;
  }
  if (send_bytes > 0) {
    ok = setsockopt(s, SOL_SOCKET, SO_SNDBUF, &send_bytes, sizeof send_bytes) == 0 && ok;
  }
  return ok;
}

bool SetNoDelay(Socket s) {
  int on = 1;
  return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

}  // namespace plat
