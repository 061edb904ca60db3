// SSL/TLS sessions of libferlo.so over a caller's connected socket: the
// bounded handshake of both sides, send, receive, pending bytes and free.
// Touches no files; the server side reads its certificate through the server
// context (ferlo_context.cpp).
#include <openssl/err.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>

#include "libs/ferlo/ferlo_api.h"
#include "libs/ferlo/ferlo_internal.h"
#include "platform/socket.h"
#include "platform/thread.h"

struct FerloSession {
  SSL* ssl = nullptr;
};

namespace ferlo {
namespace {

constexpr unsigned kDefaultHandshakeTimeoutMs = 30000;
// A peer that stops reading must not hold a sending thread for ever: a
// send that finds no room for this long fails, as plain sends do.
constexpr uint32_t kSendLimitMs = 60000;
// While the handshake wants to write into a full socket buffer (rare: the
// handshake is small), it looks again this often.
constexpr uint32_t kWriteRetryMs = 10;

std::atomic<unsigned> g_handshake_timeout_ms{kDefaultHandshakeTimeoutMs};

// Runs the handshake of one side on a non-blocking socket, waiting for the
// peer in poll rounds so that a silent or slow peer cannot hold the caller
// past the time limit. Returns true when it completed; error says why not.
bool DriveHandshake(SSL* ssl, int fd, bool server, std::string& error) {
  const uint32_t limit = g_handshake_timeout_ms.load();
  const uint32_t start = plat::TickCount();
  for (;;) {
    ERR_clear_error();
    int result = server ? SSL_accept(ssl) : SSL_connect(ssl);
    if (result == 1) return true;
    int reason = SSL_get_error(ssl, result);
    uint32_t elapsed = plat::TickCount() - start;
    uint32_t remaining = elapsed < limit ? limit - elapsed : 0;
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
      if (remaining == 0) {
        error = "SSL handshake timed out after " + std::to_string(limit) + " ms";
        return false;
      }
      if (reason == SSL_ERROR_WANT_WRITE) {
        plat::SleepMs(remaining < kWriteRetryMs ? remaining : kWriteRetryMs);
        continue;
      }
      int ready = plat::WaitReadable(fd, remaining);
      if (ready < 0) {
        error = "SSL handshake failed: error waiting for the peer";
        return false;
      }
      continue;  // readable, or the time is up (checked at the top)
    }
    std::string detail = OpenSslErrors();
    if (detail.empty()) {
      detail = reason == SSL_ERROR_SYSCALL ? "connection closed by the peer"
                                           : "error " + std::to_string(reason);
    }
    error = "SSL handshake failed: " + detail;
    return false;
  }
}

FerloSession* StartSession(int fd, bool server, char* message, size_t message_size) {
  SetMessage(message, message_size, "");
  if (fd < 0) {
    SetMessage(message, message_size, "SSL session refused: invalid socket");
    return nullptr;
  }
  std::string error;
  SSL_CTX* ctx = server ? AcquireServerContext(error) : AcquireClientContext(error);
  if (ctx == nullptr) {
    SetMessage(message, message_size, error);
    return nullptr;
  }
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the session holds its own reference
  if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
    SetMessage(message, message_size, "Unable to create SSL session: " + OpenSslErrors());
    SSL_free(ssl);
    return nullptr;
  }
  // The caller's socket is blocking; only the handshake runs non-blocking.
  BIO_socket_nbio(fd, 1);
  bool done = DriveHandshake(ssl, fd, server, error);
  BIO_socket_nbio(fd, 0);
  if (!done) {
    SetMessage(message, message_size, error);
    SSL_free(ssl);
    return nullptr;
  }
  plat::SetSendTimeout(fd, kSendLimitMs);
  auto* session = new FerloSession;
  session->ssl = ssl;
  return session;
}

}  // namespace
}  // namespace ferlo

extern "C" {

FerloSession* sslInitSession(int socket_fd, char* message, size_t message_size) {
  return ferlo::StartSession(socket_fd, false, message, message_size);
}

FerloSession* sslAcceptSession(int socket_fd, char* message, size_t message_size) {
  return ferlo::StartSession(socket_fd, true, message, message_size);
}

void sslFreeSession(FerloSession* session) {
  if (session == nullptr) return;
  if (SSL_is_init_finished(session->ssl)) {
    // One close notification when the socket has room for it; never waits
    // for a peer that has stopped reading, nor for the peer's notification.
    int fd = SSL_get_fd(session->ssl);
    BIO_socket_nbio(fd, 1);
    ERR_clear_error();
    SSL_shutdown(session->ssl);
    BIO_socket_nbio(fd, 0);
  }
  ERR_clear_error();
  SSL_free(session->ssl);
  delete session;
}

int sslSend(FerloSession* session, const void* data, size_t length) {
  if (session == nullptr || (data == nullptr && length != 0)) return -1;
  if (length == 0) return 0;
  size_t chunk = length < static_cast<size_t>(INT_MAX) ? length : static_cast<size_t>(INT_MAX);
  size_t written = 0;
  ERR_clear_error();
  if (SSL_write_ex(session->ssl, data, chunk, &written) != 1) {
    ERR_clear_error();
    return -1;
  }
  return static_cast<int>(written);
}

int sslRecv(FerloSession* session, void* buffer, size_t size) {
  if (session == nullptr || buffer == nullptr || size == 0) return -1;
  size_t chunk = size < static_cast<size_t>(INT_MAX) ? size : static_cast<size_t>(INT_MAX);
  size_t got = 0;
  ERR_clear_error();
  if (SSL_read_ex(session->ssl, buffer, chunk, &got) == 1) return static_cast<int>(got);
  int reason = SSL_get_error(session->ssl, 0);
  ERR_clear_error();
  return reason == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

int sslDataPending(FerloSession* session) {
  if (session == nullptr) return -1;
  return SSL_pending(session->ssl);
}

void sslSetHandshakeTimeout(unsigned int milliseconds) {
  ferlo::g_handshake_timeout_ms.store(milliseconds != 0 ? milliseconds
                                                        : ferlo::kDefaultHandshakeTimeoutMs);
}

}  // extern "C"
