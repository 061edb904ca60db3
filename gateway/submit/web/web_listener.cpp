// Listener and connection threads of the gateway's web ports.
#include "gateway/submit/web/web_listener.h"

#include <atomic>

#include "gateway/net/connection_listener.h"
#include "gateway/net/ssl_accept.h"
#include "gateway/submit/web/web_connection.h"

namespace gw {
namespace {

// These are atomics because connection threads read the ports while main records them.
std::atomic<uint16_t> g_web_port{0};
std::atomic<uint16_t> g_ssl_port{0};
std::atomic<bool> g_ssl_redirect{false};

}  // namespace

void SetWebPorts(const WebPorts& ports) {
  g_web_port = ports.web_port;
  g_ssl_port = ports.ssl_port;
  // Redirection is recorded only when both a plain and an SSL port are set.
  g_ssl_redirect = ports.ssl_redirect && ports.web_port != 0 && ports.ssl_port != 0;
}

WebPorts GetWebPorts() {
  // Each field is loaded on its own; since they are fixed at start-up, the three agree.
  WebPorts ports;
  ports.web_port = g_web_port;
  ports.ssl_port = g_ssl_port;
  ports.ssl_redirect = g_ssl_redirect;
  return ports;
}

void ThreadListenForConnections(plat::Socket listener) {
  RunConnectionListener(listener, "ThreadListenForConnections", "ThreadListenForConnections",
                        ThreadProcessConnection);
}

void ThreadListenForSSLConnections(plat::Socket listener) {
  RunConnectionListener(listener, "ThreadLsitenForSSLConnections",
                        "ThreadListenForSSLConnections", ThreadProcessSSLConnection);
}

void ThreadProcessConnection(plat::Socket socket, uint32_t peer_address) {
  InternalProcessConnection(socket, nullptr, peer_address);
}

void ThreadProcessSSLConnection(plat::Socket socket, uint32_t peer_address) {
  // Only a session whose handshake succeeded is served; with a null session nothing more is done
  // here.
  FerloSession* session = AcceptSslSession(socket, "ThreadProcessSSLConnection");
  if (session != nullptr) InternalProcessConnection(socket, session, peer_address);
}

}  // namespace gw
