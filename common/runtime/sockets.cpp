// Outgoing connections, graceful close, the kept-socket test and the dotted
// IPv4 reader. Touches only the sockets its callers pass or receive.
#include "common/runtime/sockets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/runtime/library_binding.h"
#include "common/runtime/process_state.h"
#include "common/strings/log.h"
#include "common/strings/strings.h"
#include "platform/tcp_socket_setup.h"
#include "platform/thread.h"

namespace common {
namespace {

// Compared with the trimmed text, so surrounding blanks do not count toward the limit; a longer
// body is rejected without parsing.
constexpr size_t kMaxPatternLength = 249;
// The close wait lasts 60 s in all, but each readability wait lasts at most 5 s, so the stop flag
// and the time limit are checked again at least that often.
constexpr uint32_t kCloseWaitSeconds = 60;
constexpr uint32_t kCloseWaitStepMs = 5000;
// Bytes discarded per receive, held in a stack buffer.
constexpr size_t kDiscardBlock = 500;
// Part markers that sit outside 0 to 255: -1 for a star, -2 for every part of an unparsable
// pattern.
constexpr int kAnyPart = -1;
constexpr int kBadPart = -2;

// The host without a trailing "#" and decimal digits.
std::string HostWithoutSuffix(const std::string& host) {
  // The last '#' is used: "localhost#2" becomes "localhost", while "host#" and "a#1x" are kept
  // whole.
  size_t mark = host.rfind('#');
  if (mark == std::string::npos || mark + 1 == host.size()) return host;
  for (size_t i = mark + 1; i < host.size(); ++i) {
    if (host[i] < '0' || host[i] > '9') return host;
  }
  return host.substr(0, mark);
}

// The text without leading spaces and trailing characters of codes 1 to 32.
std::string_view Trimmed(std::string_view text) {
  // Only spaces are skipped at the front; at the back tab, CR, LF and the other codes 1 to 32 go,
  // but a NUL byte stays.
  size_t begin = 0;
  while (begin < text.size() && text[begin] == ' ') ++begin;
  size_t end = text.size();
  while (end > begin && static_cast<unsigned char>(text[end - 1]) >= 1 &&
         static_cast<unsigned char>(text[end - 1]) <= 32) {
    --end;
  }
  return text.substr(begin, end - begin);
}

// Reads dot-separated parts: decimal numbers of 0 to 255, or "*" (kAnyPart)
// when stars are allowed. Every part must hold something. Returns the number
// of parts (1 to 4), or 0 when the text is not of that form.
size_t ReadParts(std::string_view text, bool allow_star, IpPattern& parts) {
  size_t count = 0;
  size_t pos = 0;
  for (;;) {
    // Checked before each part, so a fifth part fails: "1.2.3.4.5" reads four parts, then sees the
    // '.' and returns 0 here.
    if (count == parts.size()) return 0;
    // When stars are not allowed, a '*' falls through to the digit branch, finds no digits and
    // fails.
    if (pos < text.size() && text[pos] == '*' && allow_star) {
      parts[count] = kAnyPart;
      ++pos;
    } else {
      size_t digits = 0;
      int value = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        // Checked after each digit, so a long run of digits cannot overflow: "300" fails on
        // reaching 300; leading zeros are accepted ("007" is 7).
        if (value > 255) return 0;
        ++pos;
        ++digits;
      }
      // Catches an empty part, whether from empty text, "1..2" or a trailing dot as in "1.2.3.".
      if (digits == 0) return 0;
      parts[count] = value;
    }
    ++count;
    if (pos == text.size()) return count;
    if (text[pos] != '.') return 0;
    ++pos;
  }
}

}  // namespace

int ConnectToHost(const std::string& host, uint16_t port, plat::Socket* out,
                  uint32_t timeout_ms, bool* resolved, uint32_t local_address,
                  uint32_t* reached) {
  *out = plat::kInvalidSocket;
  if (resolved != nullptr) *resolved = true;
  std::string name = HostWithoutSuffix(host);
  std::vector<uint32_t> addresses;
  uint32_t address = 0;
  // A dotted literal is used as it is, without calling the resolver.
  if (ParseDottedQuad(name, &address)) {
    addresses.push_back(address);
  } else {
    addresses = plat::ResolveIPv4(name);
  }
  if (addresses.empty()) {
    if (resolved != nullptr) *resolved = false;
    return 1;
  }
  // Rotates the first address tried: with 3 addresses and a tick count of 7, the order is indexes
  // 1, 2, 0.
  size_t start = plat::TickCount() % addresses.size();
  for (size_t n = 0; n < addresses.size(); ++n) {
    uint32_t next = addresses[(start + n) % addresses.size()];
    plat::Socket s = plat::TcpSocket();
    // A failure to create a socket ends the attempts at once with 2, even after earlier addresses
    // have failed to connect.
    if (s == plat::kInvalidSocket) return 2;
    // Short-circuit: without a local address no bind is made; a failed bind counts as a failed
    // attempt on that address.
    if ((local_address == 0 || plat::BindLocal(s, local_address, 0)) &&
        plat::ConnectSocket(s, next, port, timeout_ms)) {
      *out = s;
      if (reached != nullptr) *reached = next;
      return 0;
    }
    // Each failed attempt's socket is closed before the next, so only a socket returned through
    // *out stays open.
    plat::CloseSocket(s);
  }
  return 1;
}

int WaitForSocketData(plat::Socket socket) {
  int readable = plat::WaitReadable(socket, 0);
  // A zero-time poll that finds nothing readable means the connection is idle, which counts as
  // alive.
  if (readable == 0) return 1;
  if (readable < 0) return 0;
  // Readable with 0 bytes pending is the peer's end of stream; a failed count (negative) also
  // gives 0.
  return plat::PendingBytes(socket) > 0 ? 1 : 0;
}

void WaitForSocketClose(plat::Socket socket, uint32_t seconds, size_t max_bytes) {
  const uint32_t start = plat::TickCount();
  // Computed in 64 bits so that seconds times 1000 cannot overflow.
  const uint64_t limit_ms = static_cast<uint64_t>(seconds) * 1000u;
  char discard[kDiscardBlock];
  size_t discarded = 0;
  for (;;) {
    if (StopRequested() || discarded >= max_bytes) return;
    uint32_t elapsed = plat::TickCount() - start;
    if (elapsed >= limit_ms) return;
    uint64_t left = limit_ms - elapsed;
    // Waits for the shorter of 5 s and the time left; an idle peer over 60 s gives twelve 5 s
    // waits.
    int readable = plat::WaitReadable(socket, left < kCloseWaitStepMs ? static_cast<uint32_t>(left)
                                                                      : kCloseWaitStepMs);
    // Nothing readable: a further 100 ms pause, then the stop flag, the byte cap and the time
    // limit are checked again.
    if (readable == 0) {
      plat::SleepMs(100);
      continue;
    }
    if (readable < 0) {
      LogF("WaitForSocketClose", "WinSock reported select condition %d", errno);
      return;
    }
    long pending = plat::PendingBytes(socket);
    if (pending < 0) {
      LogF("WaitForSocketClose", "WinSock reported ioctlsocket condition %d", errno);
      return;
    }
    // Readable with nothing pending means the peer has closed.
    if (pending == 0) {
      Log("WaitForSocketClose", "WinSock reported ioctlsocket complete");
      return;
    }
    // Reads at most the smaller of the buffer and the remaining budget, so discarded never goes
    // past max_bytes.
    long received = plat::Receive(socket, discard, std::min(sizeof discard, max_bytes - discarded));
    if (received < 0) {
      LogF("WaitForSocketClose", "WinSock reported recv condition %d", errno);
      return;
    }
    if (received == 0) {
      Log("WaitForSocketClose", "WinSock reported recv complete");
      return;
    }
    discarded += static_cast<size_t>(received);
  }
}

void CloseSocketGracefully(plat::Socket socket) {
  if (socket == plat::kInvalidSocket) return;
  // Only a connected socket has a byte count (a listener has none; its
  // shutdown of sending succeeds without effect, so it cannot tell).
  if (plat::PendingBytes(socket) >= 0) {
    CloseConnectionGracefully(socket);
  } else {
    plat::CloseSocketGracefully(socket);
  }
}

void CloseConnectionGracefully(plat::Socket socket) { CloseConnectionReadingAtMost(socket, SIZE_MAX); }

void CloseConnectionReadingAtMost(plat::Socket socket, size_t max_bytes) {
  if (socket == plat::kInvalidSocket) return;
  // The wait for the peer happens only when the sending side was shut down; otherwise the
  // platform's close is used at once.
  if (plat::ShutdownSend(socket)) {
    WaitForSocketClose(socket, kCloseWaitSeconds, max_bytes);
    plat::CloseSocket(socket);
  } else {
    plat::CloseSocketGracefully(socket);
  }
}

bool ParseDottedQuad(std::string_view text, uint32_t* address) {
  IpPattern parts{};
  // Stars are not allowed here, and exactly four parts are needed; patterns with fewer parts are
  // read by ParseIpPattern.
  if (ReadParts(Trimmed(text), false, parts) != 4) return false;
  if (address != nullptr) {
    // Network order: the first number is the first byte in memory.
    const uint8_t bytes[4] = {static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]),
                              static_cast<uint8_t>(parts[2]), static_cast<uint8_t>(parts[3])};
    std::memcpy(address, bytes, sizeof bytes);
  }
  return true;
}

bool IsDottedQuad(std::string_view text) {
  uint32_t address = 0;
  if (!ParseDottedQuad(text, &address)) return false;
  uint8_t first = 0;
  // Reads the first byte in memory, which is the first number of the text.
  std::memcpy(&first, &address, 1);
  return first != 0;
}

bool ParseIpPattern(std::string_view text, IpPattern& parts) {
  std::string_view body = Trimmed(text);
  IpPattern read{};
  size_t count = body.size() <= kMaxPatternLength ? ReadParts(body, true, read) : 0;
  if (count == 0) {
    // The parts are always overwritten: all -2 on failure, and on success any parts not read are
    // 0.
    parts.fill(kBadPart);
    return false;
  }
  // "10.*" reads 2 parts and becomes {10, -1, 0, 0}.
  for (size_t i = 0; i < parts.size(); ++i) parts[i] = i < count ? read[i] : 0;
  return true;
}

bool SendData(plat::Socket socket, FerloSession* ssl, const void* data, size_t length) {
  const char* next = static_cast<const char*>(data);
  bool ok = true;
  // Given a session while SSL is unavailable, the data goes on the plain socket instead.
  if (ssl != nullptr && SslAvailable()) {
    const SslApi* api = Ssl();
    while (length > 0) {
      // Loops because one sslSend may take only part of the data; a result of 0 or less ends the
      // send as a failure.
      int sent = api->sslSend(ssl, next, length);
      if (sent <= 0) {
        ok = false;
        break;
      }
      next += sent;
      length -= static_cast<size_t>(sent);
    }
  } else if (length > 0) {
    // Zero length sends nothing on either path and returns true.
    ok = plat::SendAll(socket, next, length);
  }
  if (!ok) Log("SendData", "Error on send data");
  return ok;
}

}  // namespace common
