// The server side of a TLS session on an accepted connection.
#include "gateway/net/ssl_accept.h"

#include <cstdio>

#include "gateway/core/debug_log.h"

namespace gw {
namespace {

// The size ferlo asks its callers to pass.
constexpr size_t kSslErrorText = 2048;

}  // namespace

FerloSession* AcceptSslSession(plat::Socket socket, const char* tag) {
  char message[kSslErrorText] = "";
  FerloSession* session = nullptr;
  if (SslAvailable()) {
    session = Ssl()->sslAcceptSession(socket, message, sizeof message);
  } else {
    std::snprintf(message, sizeof message, "SSL library not available");
  }
  if (session != nullptr) return session;
  DebugLog(tag, message[0] != '\0' ? message : "SSL handshake failed");
  // ferlo leaves the socket to us; the peer gets nothing more.
  plat::CloseSocketGracefully(socket);
  return nullptr;
}

}  // namespace gw
