// The server side of a TLS session on an accepted connection.
#include "common/runtime/ssl_accept.h"

#include <cstdio>

#include "common/strings/log.h"

namespace common {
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
  Log(tag, message[0] != '\0' ? message : "SSL handshake failed");
  // ferlo leaves the socket to us; the peer gets nothing more.
  plat::CloseSocketGracefully(socket);
  return nullptr;
}

}  // namespace common
