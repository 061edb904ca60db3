// Listener and connection threads of the gateway's web ports.
#include "gateway/web/web_listener.h"

#include <atomic>
#include <cstdio>

#include "gateway/core/debug_log.h"
#include "gateway/core/library_binding.h"
#include "gateway/core/process_state.h"
#include "gateway/core/sockets.h"
#include "gateway/core/thread_registry.h"
#include "gateway/web/web_connection.h"
#include "platform/thread.h"

namespace gw {
namespace {

// A quiet round only loops back, so shutdown is noticed within 30 s, or at once when closing the
// socket fails the wait.
constexpr uint32_t kWaitRoundMs = 30000;
// A failed accept (no descriptors left, for one) is not retried at once.
constexpr uint32_t kAcceptFailurePauseMs = 100;
constexpr size_t kSslErrorText = 2048;

// Written by SetWebPorts and read from any thread, so the values are atomic.
std::atomic<uint16_t> g_web_port{0};
std::atomic<uint16_t> g_ssl_port{0};
std::atomic<bool> g_ssl_redirect{false};

using ConnectionProcedure = void (*)(plat::Socket, uint32_t);

void ListenLoop(plat::Socket listener, const char* tag, ConnectionProcedure connection) {
  while (!StopRequested()) {
    int ready = plat::WaitReadable(listener, kWaitRoundMs);
    if (ready == 0) continue;
    // The stop flag is checked again after waking, so a connection that arrives during shutdown is
    // not accepted.
    if (ready < 0 || StopRequested()) break;
    bool timed_out = false;
    uint32_t peer = 0;
    // The wait reported the socket readable, so the accept does not wait. A timed-out accept goes
    // straight back to waiting; any other failure pauses first.
    plat::Socket client = plat::AcceptTimeout(listener, 0, &timed_out, &peer);
    if (client == plat::kInvalidSocket) {
      if (!timed_out) plat::SleepMs(kAcceptFailurePauseMs);
      continue;
    }
    // The new thread takes over the client socket by value. If the thread cannot start, the
    // listener closes the socket itself.
    if (!plat::StartThread([client, peer, connection] { connection(client, peer); })) {
      DebugLog(tag, "Error starting thread");
      CloseSocketGracefully(client);
    }
  }
}

}  // namespace

void SetWebPorts(const WebPorts& ports) {
  g_web_port = ports.web_port;
  g_ssl_port = ports.ssl_port;
  // Redirect holds only when both ports listen; ssl_redirect set with ssl_port 0 gives false.
  g_ssl_redirect = ports.ssl_redirect && ports.web_port != 0 && ports.ssl_port != 0;
}

WebPorts GetWebPorts() {
  WebPorts ports;
  ports.web_port = g_web_port;
  ports.ssl_port = g_ssl_port;
  ports.ssl_redirect = g_ssl_redirect;
  return ports;
}

void ThreadListenForConnections(plat::Socket listener) {
  ThreadFrame frame("ThreadListenForConnections");
  ListenLoop(listener, "ThreadListenForConnections", ThreadProcessConnection);
}

void ThreadListenForSSLConnections(plat::Socket listener) {
  ThreadFrame frame("ThreadLsitenForSSLConnections");
  ListenLoop(listener, "ThreadListenForSSLConnections", ThreadProcessSSLConnection);
}

void ThreadProcessConnection(plat::Socket socket, uint32_t peer_address) {
  InternalProcessConnection(socket, nullptr, peer_address);
}

void ThreadProcessSSLConnection(plat::Socket socket, uint32_t peer_address) {
  // Starts empty, so a failure that leaves no text is logged as "SSL handshake failed".
  char message[kSslErrorText] = "";
  FerloSession* session = nullptr;
  if (SslAvailable()) {
    session = Ssl()->sslAcceptSession(socket, message, sizeof message);
  } else {
    std::snprintf(message, sizeof message, "SSL library not available");
  }
  if (session == nullptr) {
    DebugLog("ThreadProcessSSLConnection", message[0] != '\0' ? message : "SSL handshake failed");
    // ferlo leaves the socket to us; the peer gets nothing more.
    plat::CloseSocketGracefully(socket);
    return;
  }
  InternalProcessConnection(socket, session, peer_address);
}

}  // namespace gw
