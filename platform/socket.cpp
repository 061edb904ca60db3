// IPv4 BSD sockets with time limits on every wait (poll, never select).
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace plat {

namespace {

// CLOCK_MONOTONIC keeps deadlines steady when the wall clock is changed.
uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// poll takes an int, so waits are capped at INT_MAX; for example, 3000000000 ms left becomes a
// 2147483647 ms wait.
int ToPollMs(uint64_t ms) { return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms); }

// address is in network byte order, port in host order.
sockaddr_in Ipv4Address(uint32_t address, uint16_t port) {
  sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  return sa;
}

// poll() for one event, retrying on EINTR with the time that is left.
// 1 ready (revents filled), 0 time-out, -1 error.
int PollOne(int fd, short events, uint32_t timeout_ms, short* revents) {
  // The deadline is fixed once, so a retry after EINTR waits only for what is left: a 1000 ms
  // limit interrupted at 400 ms polls again for about 600 ms.
  uint64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    struct pollfd p = {fd, events, 0};
    uint64_t now = NowMs();
    int wait_ms = ToPollMs(now >= deadline ? 0 : deadline - now);
    int n = poll(&p, 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    // *revents is written only when poll reports a ready descriptor; callers pre-zero it.
    if (n > 0 && revents != nullptr) *revents = p.revents;
    return n < 0 ? -1 : n;
  }
}

bool SetNonBlocking(int fd, bool on) {
  // Read, modify, write keeps the descriptor's other status flags as they were.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

void Fail(int* err, int value) {
  if (err != nullptr) *err = value;
}

// IPv4 addresses of host (network order); empty when it does not resolve.
std::vector<uint32_t> Resolve(const std::string& host) {
  std::vector<uint32_t> out;
  struct in_addr literal;
  // A dotted literal is returned without asking the resolver, so it never blocks on name lookup.
  if (inet_pton(AF_INET, host.c_str(), &literal) == 1) {
    out.push_back(literal.s_addr);
    return out;
  }
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
  for (struct addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // The length check guards the cast to sockaddr_in.
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in))
      out.push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
  }
  // Reached only when getaddrinfo succeeded, so list is always one it allocated.
  freeaddrinfo(list);
  return out;
}

// One connect attempt within timeout_ms; the socket or -1 with errno set.
int ConnectOne(uint32_t address, uint16_t port, uint32_t timeout_ms) {
  // Created non-blocking, so connect returns EINPROGRESS at once and the wait is bounded by
  // PollOne instead of the kernel's own connect time limit.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  sockaddr_in sa = Ipv4Address(address, port);
  int rc = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (rc != 0 && errno == EINPROGRESS) {
    short revents = 0;
    int n = PollOne(s, POLLOUT, timeout_ms, &revents);
    if (n == 0) {
      errno = ETIMEDOUT;
      rc = -1;
    } else if (n < 0) {
      rc = -1;
    } else {
      int so_error = 0;
      socklen_t len = sizeof so_error;
      // Writable does not mean connected: SO_ERROR holds the outcome, for example ECONNREFUSED,
      // and becomes this call's errno.
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
      errno = so_error;
      rc = so_error == 0 ? 0 : -1;
    }
  }
  // The socket goes back to blocking mode for the caller; errno is saved around close so the
  // caller sees the connect's error, not close's.
  if (rc != 0 || !SetNonBlocking(s, false)) {
    int saved = errno;
    close(s);
    errno = saved;
    return -1;
  }
  return s;
}

}  // namespace

Socket TcpListen(uint32_t address, uint16_t port, int backlog, const char** stage, int* err) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (stage != nullptr) *stage = "socket";
    Fail(err, errno);
    return kInvalidSocket;
  }
  int one = 1;
  // The setsockopt result is not checked, so a failure here does not stop the listener from being
  // created.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Non-blocking, so a connection that vanishes between poll and accept
  // does not leave the accepting thread stuck.
  SetNonBlocking(s, true);
  sockaddr_in sa = Ipv4Address(address, port);
  const char* failed = nullptr;
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) failed = "bind";
  else if (listen(s, backlog) != 0) failed = "listen";
  if (failed != nullptr) {
    // Saved before close, which may overwrite errno; *stage names which of bind or listen failed.
    int saved = errno;
    close(s);
    if (stage != nullptr) *stage = failed;
    Fail(err, saved);
    errno = saved;
    return kInvalidSocket;
  }
  return s;
}

Socket UdpBind(uint32_t address, uint16_t port, int* err, bool reuse_address) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    Fail(err, errno);
    return kInvalidSocket;
  }
  if (reuse_address) {
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in sa = Ipv4Address(address, port);
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int saved = errno;
    close(s);
    Fail(err, saved);
    errno = saved;
    return kInvalidSocket;
  }
  return s;
}

bool UdpSendTo(Socket s, uint32_t address, uint16_t port, const void* data, size_t size,
               int* err) {
  sockaddr_in sa = Ipv4Address(address, port);
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a send to a gone peer fail with EPIPE instead of raising SIGPIPE.
    sent = sendto(s, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    Fail(err, errno);
    return false;
  }
  // A partial datagram counts as a failure and is reported as EMSGSIZE.
  if (static_cast<size_t>(sent) != size) {
    Fail(err, EMSGSIZE);
    return false;
  }
  return true;
}

long UdpReceiveFrom(Socket s, void* buffer, size_t size, uint32_t* address) {
  return UdpReceiveFrom(s, buffer, size, address, nullptr);
}

long UdpReceiveFrom(Socket s, void* buffer, size_t size, uint32_t* address, uint16_t* port) {
  sockaddr_in sa {};
  socklen_t len = sizeof sa;
  ssize_t got;
  do {
    got = recvfrom(s, buffer, size, 0, reinterpret_cast<sockaddr*>(&sa), &len);
  } while (got < 0 && errno == EINTR);
  // The sender's address and port are written only when a datagram was received; on -1 they are
  // left untouched.
  if (got >= 0 && address != nullptr) *address = sa.sin_addr.s_addr;
  if (got >= 0 && port != nullptr) *port = ntohs(sa.sin_port);
  return static_cast<long>(got);
}

uint16_t LocalPort(Socket s) {
  sockaddr_in sa {};
  socklen_t len = sizeof sa;
  // Also 0 for a socket that is not IPv4, since sin_port has no meaning there.
  if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
    return 0;
  return ntohs(sa.sin_port);
}

Socket AcceptTimeout(Socket listener, uint32_t timeout_ms, bool* timed_out, uint32_t* peer_address) {
  if (timed_out != nullptr) *timed_out = false;
  short revents = 0;
  int n = PollOne(listener, POLLIN, timeout_ms, &revents);
  if (n == 0) {
    if (timed_out != nullptr) *timed_out = true;
    return kInvalidSocket;
  }
  if (n < 0) return kInvalidSocket;
  // poll reports a descriptor that is not open as ready with POLLNVAL, so it must be told apart
  // before accept.
  if (revents & POLLNVAL) {
    errno = EBADF;
    return kInvalidSocket;
  }
  sockaddr_in sa {};
  socklen_t len = sizeof sa;
  // No SOCK_NONBLOCK is passed, so the accepted socket is blocking even though the listener is
  // not.
  int s = accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  if (s < 0) {
    // The connection went away between poll and accept: nothing to take.
    if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) &&
        timed_out != nullptr)
      *timed_out = true;
    // Other failures, such as EINVAL from a listener that was shut down, leave *timed_out false,
    // so the caller can tell them from a time-out.
    return kInvalidSocket;
  }
  if (peer_address != nullptr) *peer_address = sa.sin_addr.s_addr;
  return s;
}

bool PrepareBlockingAccept(Socket listener, uint32_t round_ms) {
  // Blocking mode is set first; if either step fails the result is false and the listener may be
  // left half prepared.
  return SetNonBlocking(listener, false) && SetReceiveTimeout(listener, round_ms);
}

Socket AcceptBlocking(Socket listener, AcceptStatus* status, uint32_t* peer_address) {
  sockaddr_in sa {};
  socklen_t len = sizeof sa;
  int s = accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  if (s < 0) {
    // Transient results ask the caller to wait again, a dead listener ends the loop, and anything
    // else is a failure the caller should pause on.
    switch (errno) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case EINTR:
      // A connection that failed before it was taken; its error is passed on
      // by accept. There may be others waiting.
      case ECONNABORTED:
      case EPROTO:
      case EPERM:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case ENETUNREACH:
        *status = AcceptStatus::kTimedOut;
        break;
      // shutdown() of a listener makes its waiting accepts fail with EINVAL.
      case EBADF:
      case EINVAL:
      case ENOTSOCK:
        *status = AcceptStatus::kClosed;
        break;
      default:
        *status = AcceptStatus::kFailed;
        break;
    }
    return kInvalidSocket;
  }
  // The new socket inherits the listener's receive time limit; a connection
  // starts without one, as from AcceptTimeout.
  if (!SetReceiveTimeout(s, 0)) {
    int saved = errno;
    close(s);
    errno = saved;
    *status = AcceptStatus::kFailed;
    return kInvalidSocket;
  }
  if (peer_address != nullptr) *peer_address = sa.sin_addr.s_addr;
  *status = AcceptStatus::kAccepted;
  return s;
}

Socket TcpConnect(const std::string& host, uint16_t port, uint32_t timeout_ms, int* err) {
  // Resolved once, before the deadline starts, so resolver time is not charged to the connect
  // limit.
  std::vector<uint32_t> addresses = Resolve(host);
  if (addresses.empty()) {
    Fail(err, EHOSTUNREACH);
    errno = EHOSTUNREACH;
    return kInvalidSocket;
  }
  uint64_t deadline = NowMs() + timeout_ms;
  int last_error = ETIMEDOUT;
  for (uint32_t address : addresses) {
    uint64_t now = NowMs();
    // Once the deadline has passed, only the first address is still tried, with a 0 ms wait; so a
    // timeout of 0 still makes exactly one attempt.
    if (now >= deadline && address != addresses.front()) break;
    int s = ConnectOne(address, port, static_cast<uint32_t>(now >= deadline ? 0 : deadline - now));
    if (s >= 0) return s;
    // The error of the last address tried is the one reported; ETIMEDOUT stays only if no attempt
    // ran.
    last_error = errno;
  }
  Fail(err, last_error);
  errno = last_error;
  return kInvalidSocket;
}

bool ConnectSocket(Socket s, uint32_t address, uint16_t port, uint32_t timeout_ms, int* err) {
  if (!SetNonBlocking(s, true)) {
    Fail(err, errno);
    return false;
  }
  sockaddr_in sa = Ipv4Address(address, port);
  int rc = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  // errno is captured at once, before later calls can change it.
  int error = rc == 0 ? 0 : errno;
  if (rc != 0 && error == EINPROGRESS) {
    short revents = 0;
    int n = PollOne(s, POLLOUT, timeout_ms, &revents);
    if (n == 0) {
      error = ETIMEDOUT;
    } else if (n < 0) {
      error = errno;
    } else {
      int so_error = 0;
      socklen_t len = sizeof so_error;
      error = getsockopt(s, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 ? errno : so_error;
    }
  }
  // Blocking mode is restored even after a failed connect; that step's own error is reported only
  // when the connect itself succeeded.
  if (!SetNonBlocking(s, false) && error == 0) error = errno;
  if (error != 0) {
    Fail(err, error);
    errno = error;
    return false;
  }
  return true;
}

bool ReconnectSocket(Socket s, uint32_t address, uint16_t port, uint32_t timeout_ms, int* err) {
  const int fresh = ConnectOne(address, port, timeout_ms);
  if (fresh < 0) {
    Fail(err, errno);
    return false;
  }
  // dup3 replaces s atomically: the number never names a closed descriptor
  // that another open could take meanwhile.
  const int rc = dup3(fresh, s, O_CLOEXEC);
  // Saved before close(fresh) can overwrite it.
  const int saved = errno;
  // After a successful dup3, s and fresh name the same socket, so closing fresh only drops the
  // extra number.
  close(fresh);
  if (rc < 0) {
    Fail(err, saved);
    errno = saved;
    return false;
  }
  return true;
}

bool PeerAddress(Socket s, uint32_t* address, uint16_t* port) {
  sockaddr_in sa {};
  socklen_t len = sizeof sa;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
    return false;
  if (address != nullptr) *address = sa.sin_addr.s_addr;
  if (port != nullptr) *port = ntohs(sa.sin_port);
  return true;
}

int WaitReady(Socket s, bool read, bool write, uint32_t timeout_ms) {
  // With neither read nor write asked, events is 0 and only hang-up or error can end the wait
  // early.
  const short events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
  short revents = 0;
  int n = PollOne(s, events, timeout_ms, &revents);
  if (n <= 0) return n;
  if (revents & POLLNVAL) {
    errno = EBADF;
    return -1;
  }
  return 1;
}

int WaitReadable(Socket s, uint32_t timeout_ms) {
  // Hang-up and error count as readable: the next Receive reports them.
  return WaitReady(s, true, false, timeout_ms);
}

int WaitPeerClosed(Socket s, uint32_t timeout_ms) {
  short revents = 0;
  // POLLRDHUP reports the peer's FIN even while unread bytes wait before it.
  const int n = PollOne(s, POLLRDHUP, timeout_ms, &revents);
  // A failing poll counts as closed, so callers stop waiting on a broken socket.
  if (n < 0) return 1;
  return n > 0 && (revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0 ? 1 : 0;
}

bool SendAll(Socket s, const void* data, size_t size, uint32_t timeout_ms) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_DONTWAIT keeps send from blocking even on a blocking socket. Each wait for room may take
    // the full timeout_ms, so a slow reader can stretch the whole call beyond it.
    ssize_t n = send(s, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      p += n;
      // A short send advances p and loops to send the rest.
      size -= static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    short revents = 0;
    int ready = PollOne(s, POLLOUT, timeout_ms, &revents);
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (ready < 0) return false;
  }
  return true;
}

long Receive(Socket s, void* buffer, size_t size) {
  for (;;) {
    ssize_t n = recv(s, buffer, size, 0);
    // Only EINTR is retried; a receive time limit set with SetReceiveTimeout comes back as -1 with
    // EAGAIN.
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

ReceiveStatus ReceiveNoWait(Socket s, void* buffer, size_t size, size_t* got) {
  *got = 0;
  for (;;) {
    ssize_t n = recv(s, buffer, size, MSG_DONTWAIT);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return ReceiveStatus::kData;
    }
    // 0 means end only because size is never 0; with size 0 an open connection would look closed.
    if (n == 0) return ReceiveStatus::kEnd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReceiveStatus::kNothingYet;
    return ReceiveStatus::kFailed;
  }
}

long PendingBytes(Socket s) {
  int count = 0;
  // FIONREAD counts bytes waiting to be read; for TCP an orderly close adds nothing to the count.
  if (ioctl(s, FIONREAD, &count) != 0) return -1;
  return count;
}

bool BytesAcknowledged(Socket s, uint64_t* bytes) {
  tcp_info info{};
  socklen_t size = sizeof info;
  // TCP_INFO is Linux-specific; tcpi_bytes_acked counts bytes the peer has acknowledged.
  if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  *bytes = info.tcpi_bytes_acked;
  return true;
}

void ShutdownBoth(Socket s) { shutdown(s, SHUT_RDWR); }

void CloseSocketGracefully(Socket s) {
  if (s == kInvalidSocket) return;
  shutdown(s, SHUT_RDWR);
  close(s);
}

void CloseSocket(Socket s) {
  if (s != kInvalidSocket) close(s);
}

std::string AddressText(uint32_t address) {
  struct in_addr in;
  in.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  // Empty text when formatting fails.
  if (inet_ntop(AF_INET, &in, text, sizeof text) == nullptr) return std::string();
  return text;
}

std::vector<uint32_t> ResolveIPv4(const std::string& host) { return Resolve(host); }

bool ShutdownSend(Socket s) { return shutdown(s, SHUT_WR) == 0; }

namespace {

// SO_RCVTIMEO or SO_SNDTIMEO of s; 0 ms removes the limit.
bool SetTimeLimit(Socket s, int option, uint32_t timeout_ms) {
  struct timeval tv;
  // For example, 1500 ms becomes 1 s and 500000 µs; 0 gives a zero timeval, which the kernel takes
  // as no limit.
  tv.tv_sec = static_cast<time_t>(timeout_ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
  return setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

bool SetReceiveTimeout(Socket s, uint32_t timeout_ms) {
  return SetTimeLimit(s, SO_RCVTIMEO, timeout_ms);
}

bool SetSendTimeout(Socket s, uint32_t timeout_ms) {
  return SetTimeLimit(s, SO_SNDTIMEO, timeout_ms);
}

}  // namespace plat
