// The SMPP client link: settings, connect and bind, the branch, the
// receiver bind and the receive threads. See the header.
#include "gateway/links/smpp/smpp_link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/strings/strings.h"
#include "gateway/accounts/accounting.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/library_binding.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/process_state.h"
#include "gateway/core/protocol_binding.h"
#include "gateway/core/settings.h"
#include "gateway/core/thread_registry.h"
#include "gateway/links/inbound_hooks.h"
#include "gateway/links/received_messages.h"
#include "gateway/links/smpp/smpp_late_answers.h"
#include "gateway/links/smpp/smpp_send_loops.h"
#include "gateway/message/retry_policy.h"
#include "gateway/net/sockets.h"
#include "libs/pradlo/ini_snapshot.h"
#include "libs/pradlo/pradlo.h"
#include "platform/tcp_socket_setup.h"
#include "platform/thread.h"

namespace gw {

namespace {

// The tags name the log sections the link's debug lines go under; the branch's lines go under the
// modem thread's tag.
constexpr char kTag[] = "ThreadProcessModem";
constexpr char kReloadTag[] = "CheckReloadSmppSet";
constexpr char kReceiverTag[] = "ThreadProcessSMPPReceive";
constexpr char kReceiveQueueTag[] = "ThreadProcessSMPPReceiveAsyncQ";
constexpr char kCallbackTag[] = "SMPPReceiveMessageCallback";
constexpr char kPrefix[] = "SMPP - ";
// Seconds of idle before an enquire link when the section has no KeepAlive key.
constexpr uint32_t kDefaultKeepAliveSeconds = 58;
constexpr uint32_t kDefaultCommandTimeout = 120;
// WaitForThreads sleeps 100 ms per step, so 150 steps give the 15 s a stopping branch waits at
// most for its helper threads.
constexpr uint32_t kThreadStopSteps = 150;  // of 100 ms: 15 s
constexpr uint32_t kReceiveQueueStartWaitSeconds = 60;
constexpr uint32_t kReceiveQueueWaitMs = 5000;
constexpr size_t kSslMessageSize = 2048;

// Reads the leading decimal digits after blanks and stops at the first non-digit, so "30s" gives
// 30. It returns fallback when no digit comes first, or once the value passes 0xFFFFFFFF, e.g.
// "4294967296" gives fallback rather than wrapping to 0.
uint32_t ParseNumber(std::string_view text, uint32_t fallback) {
  size_t pos = common::SkipBlanks(text);
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return fallback;
  uint64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
    if (value > 0xFFFFFFFFull) return fallback;
  }
  return static_cast<uint32_t>(value);
}

uint16_t ParsePort(std::string_view text) {
  // A missing, unparseable or oversized port (e.g. "70000") becomes 0, which means no local bind
  // or the port from the connection's name.
  uint32_t port = ParseNumber(text, 0);
  return port > 65535 ? 0 : static_cast<uint16_t>(port);
}

// "local[:remote]".
void ParsePortPair(std::string_view text, uint16_t& local, uint16_t& remote) {
  // Without a colon the whole text is the local port and remote is 0; ":2776" gives local 0 and
  // remote 2776.
  size_t colon = text.find(':');
  local = ParsePort(text.substr(0, colon));
  remote = colon == std::string_view::npos ? 0 : ParsePort(text.substr(colon + 1));
}

// From one snapshot of ORVIK.INI: all the keys as the file is at one moment,
// for one look at the file.
void ReadSettings(const pradlo::IniSnapshot& ini, std::string_view connection,
                  SmppLinkSettings& s) {
  std::string section = FormatLinkName(connection);
  auto get = [&ini, &section](const char* key) { return ini.GetString(section, key); };
  auto flag = [&get](const char* key) { return common::IsTrueValue(get(key)); };
  // Starts from defaults, so a key removed from the file drops back to its default instead of
  // keeping its old value.
  s = SmppLinkSettings();
  s.version = common::EqualsNoCase(get("SMPPVersion"), "v3.3") ? LURVIN_VERSION_33
                                                                : LURVIN_VERSION_34;
  s.UserName = get("UserName");
  s.Password = get("Password");
  s.AddressRange = get("AddressRange");
  s.SystemType = get("SystemType");
  s.SenderAddress = get("SenderAddress");
  // The first entry of a comma-separated SenderAddress; with no comma the whole value.
  s.DefaultSender = s.SenderAddress.substr(0, s.SenderAddress.find(','));
  s.BindIP = get("BindIP");
  s.Receive = flag("Receive");
  s.ReceiveSingleConnection = flag("ReceiveSingleConnection");
  std::string override_sender = get("SenderAddressOverride");
  // An absent key counts as on, so only an explicit false-like value turns the override off.
  s.SenderAddressOverride = override_sender.empty() || common::IsTrueValue(override_sender);
  std::string keep_alive = get("KeepAlive");
  // An absent key gives 58 s; a present but unparseable one gives 0, which turns the keep-alive
  // off in the receive loop.
  s.KeepAliveSeconds = keep_alive.empty() ? kDefaultKeepAliveSeconds : ParseNumber(keep_alive, 0);
  // Clamped to 4294967 s so that the millisecond value fits in 32 bits: KeepAlive=5000000 becomes
  // 4294967000 ms instead of wrapping.
  s.KeepAliveSeconds = std::min<uint32_t>(s.KeepAliveSeconds, 0xFFFFFFFFu / 1000);
  s.KeepAliveMs = s.KeepAliveSeconds * 1000;
  ParsePortPair(get("SenderPort"), s.SenderLocalPort, s.SenderRemotePort);
  ParsePortPair(get("ReceiverPort"), s.ReceiverLocalPort, s.ReceiverRemotePort);
  s.WDPAdaptation = flag("WDPAdaptation");
  s.UseTLV = flag("UseTLV");
  s.UseSSL = flag("UseSSL");
  s.RouteName = get("RouteName");
  s.Validity = get("Validity");
  s.DisableDeliveryReceipt = flag("DisableDeliveryReceipt");
  s.WindowSize = ParseNumber(get("WindowSize"), 0);
  s.CommandTimeout = ParseNumber(get("CommandTimeout"), 0);
  // ResponseWaitSeconds keeps 0 when the key is absent, which SetResponseWait hands to the engine
  // as is; only CommandTimeout gets the 120 s default.
  s.ResponseWaitSeconds = s.CommandTimeout;
  if (s.CommandTimeout == 0) s.CommandTimeout = kDefaultCommandTimeout;
  s.RoutePrefOnly = flag("RoutePrefOnly");
  s.Route1 = get("Route1");
  // Receive-only needs a receiving section without a shared transceiver bind, routed only by
  // preference and with no Route1, so nothing is ever sent over it.
  s.receive_only = s.Receive && !s.ReceiveSingleConnection && s.RoutePrefOnly && s.Route1.empty();
}

// How long the connection's waiting requests (bind, submit, enquire link)
// wait for the SMSC: CommandTimeout when the section gives one, else the
// engine's own wait.
void SetResponseWait(const LurvinApi& api, const std::string& connection,
                     const SmppLinkSettings& settings) {
  // Both engine entry points are optional, so an engine without them keeps its own wait and
  // ignores late acceptances.
  if (api.SMPPSetCommandTimeout != nullptr) {
    api.SMPPSetCommandTimeout(connection.c_str(), settings.ResponseWaitSeconds);
  }
  // A submit accepted after its time ran out is noted for its retry.
  if (api.SMPPSetLateSubmitCallback != nullptr) api.SMPPSetLateSubmitCallback(NoteLateSubmit);
}

// The host and port of "SMPP - host:port".
void SplitSmppName(const std::string& connection, std::string& host, uint16_t& port) {
  // sizeof kPrefix - 1 is the 7 characters of "SMPP - ". The rest goes to SplitHostPort, and a
  // port outside 1..65535 becomes 0. A name no longer than the prefix gives an empty host.
  std::string rest = connection.size() > sizeof kPrefix - 1 ? connection.substr(sizeof kPrefix - 1)
                                                            : std::string();
  int parsed = 0;
  common::SplitHostPort(rest, host, parsed);
  port = parsed > 0 && parsed <= 65535 ? static_cast<uint16_t>(parsed) : 0;
}

std::string WithPort(const char* format, unsigned port) {
  // The format strings of BindPlan take one %u; longer text is cut at 127 characters.
  char text[128];
  std::snprintf(text, sizeof text, format, port);
  return text;
}

// Which of the link's two binds an attempt makes.
struct BindPlan {
  // One of the LURVIN_BIND_* kinds; the sender's plan recomputes it before each attempt.
  uint32_t bind_kind;
  uint16_t local_port;
  uint16_t remote_port;  // 0: the port of the name
  // Both texts are printf formats with one %u for the local port.
  const char* port_failure;  // "...Unable to bind to SMPP %s port %u"
  const char* port_bound;
};

// One connect-and-bind attempt. Empty on success (link filled); otherwise
// the failure text, with the socket closed and the session freed.
std::string ConnectAndBind(const SmppLinkSettings& settings, const std::string& host,
                           uint16_t name_port, const BindPlan& plan, const char* log_tag,
                           SmppLink& link) {
  const LurvinApi* api = Lurvin();
  // Each early return closes what it opened so far. Before the connect a plain close is enough;
  // after it the socket is closed gracefully.
  if (api == nullptr) return "SMPP Failure -- Support DLL LURVIN.DLL did not initialize";
  plat::Socket socket = plat::TcpSocket();
  if (socket == plat::kInvalidSocket) return "SMPP Failure -- General Socket Error";
  // A local bind is made only when BindIP or a local port is set; BindIP alone binds its first
  // IPv4 address with port 0.
  if (!settings.BindIP.empty() || plan.local_port != 0) {
    uint32_t address = 0;
    bool ok = true;
    if (!settings.BindIP.empty()) {
      std::vector<uint32_t> addresses = plat::ResolveIPv4(settings.BindIP);
      ok = !addresses.empty();
      if (ok) address = addresses.front();
    }
    // An unresolvable BindIP fails like a refused bind, with the local-port text.
    if (!ok || !plat::BindLocal(socket, address, plan.local_port)) {
      plat::CloseSocket(socket);
      return WithPort(plan.port_failure, plan.local_port);
    }
    if (plan.local_port != 0) {
      DebugLog(log_tag, WithPort(plan.port_bound, plan.local_port).c_str());
    }
  }
  // A remote port from SenderPort or ReceiverPort takes precedence over the port in the
  // connection's name.
  uint16_t port = plan.remote_port != 0 ? plan.remote_port : name_port;
  if (api->SMPPConnect(socket, link.connection.c_str(), host.c_str(), port) != 0) {
    plat::CloseSocket(socket);
    return "SMPP Failure -- Unable to connect to SMPP server at " + host + ":" +
           std::to_string(port);
  }
  FerloSession* ssl = nullptr;
  if (settings.UseSSL && SslAvailable()) {
    // sslInitSession writes its text into this zero-filled buffer; it is cut at the first NUL and
    // logged whether or not the session came up.
    std::string message(kSslMessageSize, '\0');
    ssl = Ssl()->sslInitSession(socket, message.data(), message.size());
    message.resize(strnlen(message.data(), message.size()));
    if (!message.empty()) DebugLog(log_tag, message.c_str());
    if (ssl == nullptr) {
      CloseSocketGracefully(socket);
      return "SMPP Failure -- Unable to negotiate SSL/TLS connection with SMPP server at " + host +
             ":" + std::to_string(port);
    }
  }
  // The address range and the response wait are set before SMPPBind because the bind is itself a
  // waiting request.
  if (api->SMPPSetAddressRange != nullptr) {
    api->SMPPSetAddressRange(link.connection.c_str(), settings.AddressRange.c_str());
  }
  SetResponseWait(*api, link.connection, settings);
  uint32_t code = api->SMPPBind(socket, ssl, link.connection.c_str(), settings.version,
                                plan.bind_kind, settings.UserName.c_str(),
                                settings.Password.c_str(), settings.SystemType.c_str());
  if (code != 0) {
    std::string text = "SMPP Failure -- Unable to login to SMPP server with specified parameters:  " +
                       std::string(api->SMPPErrorText(code));
    if (ssl != nullptr) Ssl()->sslFreeSession(ssl);
    CloseSocketGracefully(socket);
    return text;
  }
  // The link is filled only on success, and lost is cleared so that the send and receive loops
  // start on a live link.
  link.socket = socket;
  link.ssl = ssl;
  link.version = settings.version;
  link.lost = 0;
  link.last_activity_tick = plat::TickCount();
  return {};
}

// Ends a bound link: unbind (when asked), session, socket.
void CloseLink(SmppLink& link, bool unbind) {
  const LurvinApi* api = Lurvin();
  // The unbind is skipped when asked or when no engine is loaded; the session and socket are
  // released either way.
  if (unbind && api != nullptr) {
    api->SMPPUnbind(link.socket, link.ssl, link.connection.c_str(), link.version);
  }
  if (link.ssl != nullptr && Ssl() != nullptr) Ssl()->sslFreeSession(link.ssl);
  link.ssl = nullptr;
  CloseSocketGracefully(link.socket);
  link.socket = plat::kInvalidSocket;
}

// Waits in 100 ms steps (at most 15 s) until done() holds, calling poke()
// before each step.
template <typename Done, typename Poke>
void WaitForThreads(Done done, Poke poke) {
  // The loop checks done() before each poke, so a wait that is already satisfied returns at once
  // without a poke or a sleep.
  for (uint32_t step = 0; step < kThreadStopSteps && !done(); ++step) {
    poke();
    plat::SleepMs(100);
  }
}

}  // namespace

uint32_t SmppLinkSettings::BindKind() const {
  // Receive-only takes precedence; otherwise a ReceiveSingleConnection link carries both
  // directions as a transceiver, and a plain link only transmits.
  if (receive_only) return LURVIN_BIND_RECEIVER;
  return ReceiveSingleConnection ? LURVIN_BIND_TRANSCEIVER : LURVIN_BIND_TRANSMITTER;
}

void LoadSmppSettings(std::string_view connection, SmppLinkSettings& settings) {
  // One snapshot for all keys, so a file being rewritten cannot mix old and new values within one
  // read.
  ReadSettings(pradlo::SMSIniGetSnapshot(), connection, settings);
  if (settings.receive_only) {
    std::string name(connection);
    DebugLogF(kTag, "Receive only connection for %s", name.c_str());
  }
}

bool CheckReloadSmppSet(int index, std::string_view connection, SmppLinkSettings& settings) {
  std::string name(connection);
  const pradlo::IniSnapshot ini = pradlo::SMSIniGetSnapshot();
  // The receiver thread passes -1 and skips this slot check. The branch passes its slot and gives
  // up the link when ModemN now names another connection; names are compared ignoring case.
  if (index > 0) {
    std::string now = ini.GetString("ORVIK", "Modem" + std::to_string(index));
    if (!common::EqualsNoCase(now, connection)) {
      DebugLogF(kReloadTag, "Connection settings have changed for %s, init required for %s.",
                name.c_str(), now.c_str());
      return true;
    }
  }
  SmppLinkSettings fresh;
  ReadSettings(ini, connection, fresh);
  const SmppLinkSettings& old = settings;
  auto text_changed = [](const std::string& a, const std::string& b) {
    return !common::EqualsNoCase(a, b);
  };
  // Only keys that shape the connect or bind force a reconnection. WindowSize counts only when the
  // window is switched on or off; other keys such as KeepAlive, Validity or CommandTimeout take
  // effect on the running link.
  bool changed = fresh.version != old.version || text_changed(fresh.UserName, old.UserName) ||
                 text_changed(fresh.Password, old.Password) ||
                 text_changed(fresh.AddressRange, old.AddressRange) ||
                 text_changed(fresh.SystemType, old.SystemType) ||
                 text_changed(fresh.BindIP, old.BindIP) || fresh.Receive != old.Receive ||
                 fresh.ReceiveSingleConnection != old.ReceiveSingleConnection ||
                 fresh.SenderLocalPort != old.SenderLocalPort ||
                 fresh.SenderRemotePort != old.SenderRemotePort ||
                 fresh.ReceiverLocalPort != old.ReceiverLocalPort ||
                 fresh.ReceiverRemotePort != old.ReceiverRemotePort ||
                 fresh.WDPAdaptation != old.WDPAdaptation || fresh.UseSSL != old.UseSSL ||
                 (fresh.WindowSize == 0) != (old.WindowSize == 0);
  // The bind kind follows receive-only, so a change either way needs a
  // new bind.
  if (fresh.receive_only != old.receive_only) {
    if (fresh.receive_only) DebugLogF(kTag, "Receive only connection for %s", name.c_str());
    changed = true;
  }
  // The fresh values replace the old ones even when nothing forces a reconnection, and the
  // response wait is set again, so a changed CommandTimeout reaches the engine at once.
  settings = std::move(fresh);
  if (const LurvinApi* api = Lurvin(); api != nullptr) SetResponseWait(*api, name, settings);
  if (changed) DebugLog(kReloadTag, "Connection settings have changed, requiring a reconnection");
  return changed;
}

int SMPPReceiveMessageCallback(const char* connection, const char* sender, const char* recipient,
                               unsigned int pid, unsigned int dcs, const char* udh,
                               const char* text, unsigned int msg_flags, int binary,
                               const char* message_id, const char* extra_parameters) {
  // The engine's callback: the fields are gathered unchanged and handed on, and the hand-over's
  // result is the engine's return value.
  ReceivedMessage message{connection, sender, recipient, pid, dcs, udh, text, msg_flags, binary,
                          message_id, extra_parameters};
  return HandOverReceivedMessage(kCallbackTag, message, ReceivedLogging::kDeferResolvedReceipts);
}

void ThreadProcessSMPPReceive(std::shared_ptr<SmppReceiverBlock> block) {
  {
    ThreadFrame frame(kReceiverTag);
    const LurvinApi* api = Lurvin();
    SmppLinkSettings settings;
    // The receiver reads its own copy of the settings and refreshes it through CheckReloadSmppSet;
    // it ignores the result, so a change that would force a reconnection does not rebind the
    // receiver.
    ReadSettings(pradlo::SMSIniGetSnapshot(), block->connection, settings);
    std::string host;
    uint16_t name_port = 0;
    SplitSmppName(block->connection, host, name_port);
    uint32_t failures = 0;
    auto stopping = [&block] { return StopRequested() || block->stop.load(); };
    while (!stopping() && api != nullptr) {
      SmppLink link;
      link.connection = block->connection;
      BindPlan plan{LURVIN_BIND_RECEIVER, settings.ReceiverLocalPort, settings.ReceiverRemotePort,
                    "SMPP Failure -- Unable to bind to SMPP receiver port %u",
                    "Debug:  SMPP receiver port bound to %u"};
      std::string failure = ConnectAndBind(settings, host, name_port, plan, kReceiverTag, link);
      if (!failure.empty()) {
        // Successive failed attempts lengthen the retry wait. A link that was up and then dropped
        // still waits as for one failure.
        ++failures;
        LogSmsOut("System", "", block->connection, failure, SmsDetails(), {}, {}, {});
        DebugLog(kReceiverTag, failure.c_str());
      } else {
        failures = 0;
        SetSMPPNoDelay(link.socket);
        link.last_activity_tick = plat::TickCount();
        while (link.lost == 0 && !stopping() &&
               api->SMPPCheckLinkStatus(link.socket, link.ssl, nullptr) != 0) {
          // The keep-alive runs only after KeepAliveMs without activity, and a failed enquire link
          // ends the inner loop through lost.
          if (settings.KeepAliveMs != 0 &&
              plat::TickCount() - link.last_activity_tick > settings.KeepAliveMs) {
            if (api->SMPPEnquireLink(link.socket, link.ssl, link.connection.c_str(),
                                     link.version) != 0) {
              link.lost = 1;
            } else {
              link.last_activity_tick = plat::TickCount();
            }
          }
          CheckReloadSmppSet(-1, block->connection, settings);
          // Received messages queued by the engine are handed on here between waits.
          api->SMPPReceiveFromAsyncQ(block->connection.c_str());
          if (link.lost == 0) {
            api->SMPPYield(link.socket, link.ssl, link.connection.c_str(), link.version, 1,
                           &link.lost);
          }
        }
        // The receiver always unbinds before closing, whether the link was lost or a stop was
        // asked.
        CloseLink(link, true);
      }
      int64_t due = GetInitialRetryTime(std::max<uint32_t>(failures, 1), block->connection);
      while (!stopping() && plat::NowEpochSeconds() < due) plat::SleepMs(100);
      CheckReloadSmppSet(-1, block->connection, settings);
    }
    block->ended.store(true);
  }
}

void ThreadProcessSMPPReceiveAsyncQ(std::shared_ptr<SmppReceiveQueueBlock> block) {
  ThreadFrame frame(kReceiveQueueTag);
  const LurvinApi* api = Lurvin();
  pradlo::NamedEvent* event = pradlo::CreateEventForInterface("SmppReceiveAsync", block->connection);
  // The branch waits until this counter is above zero before its first bind, and waits again at
  // the end until it is back to zero.
  block->running.fetch_add(1);
  while (!StopRequested() && !block->stop.load() && api != nullptr) {
    api->SMPPReceiveFromAsyncQ(block->connection.c_str());
    if (event != nullptr) {
      // The named event wakes the worker early; the branch sets it while waiting for the workers
      // to end. Without an event the worker polls every 100 ms.
      event->Wait(kReceiveQueueWaitMs);
    } else {
      plat::SleepMs(100);
    }
  }
  block->running.fetch_sub(1);
  block->ended.store(true);
}

void RunSmppBranch(ConnectionThreadState& state) {
  const LurvinApi* api = Lurvin();
  if (api == nullptr) {
    RunUnavailableBranch(state, "SMPP Failure -- Support DLL LURVIN.DLL did not initialize",
                         "the SMPP protocol library is not loaded");
    return;
  }
  std::string host;
  uint16_t name_port = 0;
  SplitSmppName(state.connection, host, name_port);
  SmppLinkSettings settings;
  LoadSmppSettings(state.connection, settings);
  // Copies the settings the shared thread state needs. An empty RouteName leaves the state's route
  // as it was.
  auto apply = [&state, &settings] {
    state.disable_delivery_receipt = settings.DisableDeliveryReceipt;
    if (!settings.RouteName.empty()) state.route_name = settings.RouteName;
  };
  apply();
  // The callback refers to this function's locals by reference, which is why it is reset to null
  // before the function returns.
  state.settings_changed = [&state, &settings, &apply] {
    bool changed = CheckReloadSmppSet(static_cast<int>(state.index), state.connection, settings);
    apply();
    return changed;
  };
  api->SMPPSetReceiveMessageCallback(SMPPReceiveMessageCallback);

  std::shared_ptr<SmppReceiverBlock> receiver;
  // The separate receiver keeps its own bind and reconnects on its own schedule, apart from the
  // sending link.
  if (settings.SeparateReceiver()) {
    receiver = std::make_shared<SmppReceiverBlock>();
    receiver->connection = state.connection;
    if (!plat::StartThread([receiver] { ThreadProcessSMPPReceive(receiver); })) {
      // Marks the block ended so that the wait at the end does not spend its full 15 s on a thread
      // that never started.
      receiver->ended.store(true);
    }
  }
  std::shared_ptr<SmppReceiveQueueBlock> receive_queue;
  // The engine's answers are read off the queue by worker threads only for a windowed link.
  if (settings.WindowSize != 0) {
    receive_queue = std::make_shared<SmppReceiveQueueBlock>();
    receive_queue->connection = state.connection;
    uint32_t threads = LoadSmppGlobalSettings().AsyncCallbackThreads;
    // The receive-queue workers share one block and run as long as it is not stopped.
    for (uint32_t n = 0; n < threads; ++n) {
      plat::StartThread([receive_queue] { ThreadProcessSMPPReceiveAsyncQ(receive_queue); });
    }
    // Checked every 100 ms: the workers start within milliseconds.
    for (uint32_t waited = 0; waited < kReceiveQueueStartWaitSeconds * 1000 &&
                              receive_queue->running.load() == 0 && !StopRequested();
         waited += 100) {
      plat::SleepMs(100);
    }
  }

  BindPlan plan{settings.BindKind(), settings.SenderLocalPort, settings.SenderRemotePort,
                "SMPP Failure -- Unable to bind to SMPP sender port %u",
                "Debug:  SMPP sender port bound to %u"};
  while (!ShouldLeaveBranch(state)) {
    SmppLink link;
    link.connection = state.connection;
    // Settings may have been reloaded while the previous link ran, so the bind kind is computed
    // again for each attempt.
    plan.bind_kind = settings.BindKind();
    std::string failure = ConnectAndBind(settings, host, name_port, plan, kTag, link);
    if (!failure.empty()) {
      ReportLinkFailure(state, failure);
      // When the reconnect wait reports false, the branch leaves its loop.
      if (!WaitToReconnect(state)) break;
      continue;
    }
    DebugLog(kTag, "SMPP connection OK");
    DebugLog(kTag, state.connection.c_str());
    ReportLinkUp(state);
    link.last_activity_tick = plat::TickCount();
    SetSMPPNoDelay(link.socket);
    // The send loop returns when the link is lost or the branch must leave; the link is still open
    // at that point.
    RunSmppSendLoop(state, settings, link);
    // An unbind is sent only when the link ended without counted failures.
    CloseLink(link, state.failures == 0);
    if (ShouldLeaveBranch(state)) break;
    ReportLinkLost(state, "SMPP Failure -- Link to SMPP server lost, connecting again");
    if (!WaitToReconnect(state)) break;
  }

  // Helper threads are stopped only after the sending link is closed, each with at most 15 s of
  // waiting.
  if (receiver) {
    receiver->stop.store(true);
    WaitForThreads([&receiver] { return receiver->ended.load(); }, [] {});
  }
  if (receive_queue) {
    receive_queue->stop.store(true);
    WaitForThreads([&receive_queue] { return receive_queue->running.load() == 0; },
                   [&state] { pradlo::SetEventForInterface("SmppReceiveAsync", state.connection); });
  }
  state.settings_changed = nullptr;
}

void InstallSmppLink() {
  // The SMPP branch is registered only when the engine is loaded.
  if (Lurvin() != nullptr) SetLinkBranch(LinkKind::Smpp, RunSmppBranch);
}

}  // namespace gw
