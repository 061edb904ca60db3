// The relay's listener threads. See the header.
#include "relay/net/listeners.h"

#include <atomic>
#include <string>

#include "common/files/alert_mail.h"
#include "common/runtime/process_state.h"
#include "libs/pradlo/pradlo.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "relay/core/alerts.h"
#include "relay/core/debug_log.h"
#include "relay/core/settings.h"
#include "relay/core/thread_frame.h"
#include "relay/net/http_server.h"

namespace relay {
namespace {

constexpr int kBacklog = 100;
// The pause between bind attempts, polled in 100 ms steps by PauseUnlessStopping.
constexpr uint32_t kRetryPauseMs = 5000;
constexpr uint16_t kDefaultWebPort = common::kRelayDefaultWebPort;
constexpr uint16_t kDefaultSmtpPort = 25;

// Indexes g_sockets and g_tried. kKinds is the count of listener kinds.
enum Kind { kWeb, kSsl, kDynamic, kSmtp, kPop3, kKinds };

// Each slot holds the published listening socket of its kind, or kInvalidSocket. Owners and
// CloseRelayListeners both take the socket out with exchange, so only one of them ever closes it.
std::atomic<plat::Socket> g_sockets[kKinds] = {plat::kInvalidSocket, plat::kInvalidSocket,
                                               plat::kInvalidSocket, plat::kInvalidSocket,
                                               plat::kInvalidSocket};
// Set by CloseRelayListeners and never cleared here. Once set, the bind loops stop and Bind
// refuses.
std::atomic<bool> g_closed{false};
// Set once a listener of the kind has made its first attempt to bind,
// taken or not, so the start message can wait for the answer.
std::atomic<bool> g_tried[kKinds] = {};

// Binds and publishes the socket of kind; false (nothing held) on failure
// or once shutdown has closed the listeners.
bool Bind(Kind kind, uint16_t port) {
  plat::Socket s = plat::TcpListen(GetBindAddress(), port, kBacklog);
  // Marked tried only once a taken socket is published, so the start
  // message never reads a settled listener without its port.
  if (s == plat::kInvalidSocket) {
    g_tried[kind].store(true);
    return false;
  }
  // The socket is published before g_closed is read. If shutdown set g_closed after this store,
  // its exchange takes and closes the socket and the exchange below gets kInvalidSocket. If
  // shutdown set g_closed before this store, its exchange ran earlier, so the check here sees
  // g_closed and this thread closes the socket itself.
  g_sockets[kind].store(s);
  g_tried[kind].store(true);
  if (g_closed.load()) {
    // Shutdown ran meanwhile and did not see this socket.
    plat::Socket mine = g_sockets[kind].exchange(plat::kInvalidSocket);
    if (mine != plat::kInvalidSocket) plat::CloseSocket(mine);
    return false;
  }
  return true;
}

void Serve(Kind kind, const char* name, common::ConnectionProcedure procedure) {
  plat::Socket s = g_sockets[kind].load();
  // Shutdown may already have taken the socket, and then there is nothing to serve.
  if (s == plat::kInvalidSocket) return;
  common::RunConnectionListener(s, name, name, procedure, kRelayConnectionLimits);
}

void PauseUnlessStopping() {
  // The wait stops early on a stop request or a close, so shutdown is never held up for the full 5
  // seconds.
  for (uint32_t waited = 0; waited < kRetryPauseMs && !common::StopRequested() && !g_closed;
       waited += 100) {
    plat::SleepMs(100);
  }
}

std::string Banner() { return common::kProductBanner; }

// The port a listening socket holds; 0 when it is not open.
uint16_t SocketPort(Kind kind) {
  const plat::Socket s = g_sockets[kind].load();
  return s != plat::kInvalidSocket ? plat::LocalPort(s) : 0;
}

void ReportWebPortFailure(uint16_t port, bool debug_line) {
  std::string text = Banner() + " service unable to allocate web port " + std::to_string(port) + ".";
  LogEventAndAlert(common::kAlertError, text);
  if (debug_line) DebugLog("ThreadListenForConnections", text.c_str());
}

// The bind loop the web and SSL web listeners share: bytes 2 and 1.
bool BindWebLoop(Kind kind, const char* key, common::ConnectionProcedure procedure) {
  // reported limits the loop to one alert, and for the fixed web port to one dynamic listener
  // thread, however many retries follow. An SSL port of 0 is never bound, and the loop keeps
  // rereading the setting after each pause.
  bool reported = false;
  while (!common::StopRequested() && !g_closed) {
    uint16_t port = ReadPortSetting(key);
    if (kind == kWeb && port == 0) port = kDefaultWebPort;
    if (port != 0 && Bind(kind, port)) {
      common::SetSharedByte(common::kRelayWebPortFailed, 0);
      common::SetSharedByte(common::kRelayWebStarted, 1);
      return true;
    }
    if (!reported) {
      reported = true;
      ReportWebPortFailure(port, kind == kWeb);
      // On the fixed web port's first failure, a dynamic listener is started so that web
      // connections still get a port while the fixed one is retried.
      if (kind == kWeb) {
        plat::StartThread([procedure] { ThreadListenForConnectionsDynamic(procedure); });
      }
    }
    PauseUnlessStopping();
    // The failure byte is set after each failed attempt's pause and is cleared to 0 by a later
    // successful bind.
    common::SetSharedByte(common::kRelayWebPortFailed, 1);
  }
  return false;
}

}  // namespace

uint16_t ReadPortSetting(const char* key) {
  std::string text = pradlo::QuibIniGetProfileString("QUIB", key);
  // At most five digits, so value stays at or below 99999 and cannot overflow. For example,
  // "70000" fails the range check and gives 0, as do "", "8a" and "123456". 0 means unset to every
  // caller.
  if (text.empty() || text.size() > 5) return 0;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

void ThreadListenForConnections(common::ConnectionProcedure procedure) {
  ThreadFrame frame("ThreadListenForConnections");
  if (!BindWebLoop(kWeb, "WebPort", procedure)) return;
  DebugLogF("ThreadListenForConnections", "Zint QUIB server started on port number %u",
            plat::LocalPort(g_sockets[kWeb].load()));
  Serve(kWeb, "ThreadListenForConnections", procedure);
}

void ThreadListenForSSLConnections(common::ConnectionProcedure procedure) {
  ThreadFrame frame("ThreadListenForSSLConnections");
  if (!BindWebLoop(kSsl, "WebPortSSL", procedure)) return;
  DebugLogF("ThreadListenForConnections", "Zint QUIB server started on SSL/TLS port number %u",
            plat::LocalPort(g_sockets[kSsl].load()));
  Serve(kSsl, "ThreadListenForSSLConnections", procedure);
}

void ThreadListenForConnectionsDynamic(common::ConnectionProcedure procedure) {
  ThreadFrame frame("ThreadListenForConnectionsDynamic");
  // Port 0 lets the system choose a port. The chosen port is then written to the WebPortDynamic
  // setting.
  if (common::StopRequested() || !Bind(kDynamic, 0)) return;
  uint16_t port = plat::LocalPort(g_sockets[kDynamic].load());
  DebugLogF("ThreadListenForConnectionsDynamic",
            "Zint QUIB server started on dynamic port number %u", port);
  pradlo::IniWriteString(pradlo::QuibIniFilename(), "QUIB", "WebPortDynamic", std::to_string(port));
  Serve(kDynamic, "ThreadListenForConnectionsDynamic", procedure);
  // The fixed port may have come free meanwhile: this one is no longer needed
  // once shutdown or a close ended the accepts.
  plat::Socket mine = g_sockets[kDynamic].exchange(plat::kInvalidSocket);
  if (mine != plat::kInvalidSocket) plat::CloseSocketGracefully(mine);
}

void ThreadListenSMTPIn(common::ConnectionProcedure procedure) {
  ThreadFrame frame("ThreadListenSMTPIn");
  bool reported = false;
  while (!common::StopRequested() && !g_closed) {
    uint16_t port = ReadPortSetting("SMTPPort");
    // SMTP falls back to port 25 when the setting is unset or invalid.
    if (port == 0) port = kDefaultSmtpPort;
    if (Bind(kSmtp, port)) {
      common::SetSharedByte(common::kRelaySmtpPortFailed, 0);
      common::SetSharedByte(common::kRelaySmtpStarted, 1);
      DebugLogF("ThreadListenSMTPIn", "Zint QUIB SMTP server started on port number %u", port);
      Serve(kSmtp, "ThreadListenSMTPIn", procedure);
      return;
    }
    if (!reported) {
      reported = true;
      LogEventAndAlert(common::kAlertError, Banner() + " service unable to allocate port " +
                                                std::to_string(port) + " for SMTP server.");
    }
    PauseUnlessStopping();
    common::SetSharedByte(common::kRelaySmtpPortFailed, 1);
  }
}

void ThreadListenPOP3In(common::ConnectionProcedure procedure) {
  ThreadFrame frame("ThreadListenPOP3In");
  bool reported = false;
  while (!common::StopRequested() && !g_closed) {
    uint16_t port = ReadPortSetting("POP3Port");
    // A POP3 port of 0 means no POP3 listener: no bind and no alert, only a pause and another read
    // of the setting.
    if (port != 0 && Bind(kPop3, port)) {
      DebugLogF("ThreadListenPOP3In", "Zint QUIB POP3 server started on port number %u", port);
      LogEventAndAlert(common::kAlertInformation,
                       Banner() + " using POP3 port " + std::to_string(port) + ".");
      Serve(kPop3, "ThreadListenPOP3In", procedure);
      return;
    }
    if (port != 0 && !reported) {
      reported = true;
      LogEventAndAlert(common::kAlertError, Banner() + " service unable to allocate port " +
                                                std::to_string(port) + " for POP3 server.");
    }
    PauseUnlessStopping();
  }
}

void CloseRelayListeners() {
  // g_closed is set before the sockets are taken, so a Bind that publishes afterwards sees it and
  // closes its own socket.
  g_closed.store(true);
  for (auto& socket : g_sockets) {
    plat::Socket s = socket.exchange(plat::kInvalidSocket);
    if (s != plat::kInvalidSocket) plat::CloseSocketGracefully(s);
  }
}

uint16_t BoundWebPort() {
  const uint16_t fixed = SocketPort(kWeb);
  // The fixed web port is preferred, and the dynamic port is reported only while the fixed one is
  // not held.
  return fixed != 0 ? fixed : SocketPort(kDynamic);
}

uint16_t BoundSslWebPort() { return SocketPort(kSsl); }

bool RelayListenersSettled(bool ssl_started) {
  // A web port that could not be had is settled once the dynamic listener
  // in its place has tried too.
  const bool web = SocketPort(kWeb) != 0 || g_tried[kDynamic].load();
  // The SSL listener counts only when it was started. POP3 is not part of the check.
  return web && (!ssl_started || g_tried[kSsl].load()) && g_tried[kSmtp].load();
}

uint16_t BoundSmtpPort() { return SocketPort(kSmtp); }

uint16_t WebUrlPort() {
  // A configured port wins even when it is not the one bound, then the bound web port, then the
  // default.
  const uint32_t setting = Settings().WebPort;
  if (setting != 0) return static_cast<uint16_t>(setting);
  if (const uint16_t bound = BoundWebPort(); bound != 0) return bound;
  return kDefaultWebPort;
}

}  // namespace relay
