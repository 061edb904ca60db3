// The SMPP server's ports, listeners and client sessions.
#include "gateway/submit/smpp/smpp_server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/files/alert_mail.h"
#include "common/web/admin_access.h"
#include "common/web/login_failures.h"
#include "gateway/core/alerts.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/library_binding.h"
#include "gateway/core/pacing.h"
#include "gateway/core/process_state.h"
#include "gateway/core/protocol_binding.h"
#include "gateway/core/settings.h"
#include "gateway/core/thread_registry.h"
#include "gateway/net/bind_address.h"
#include "gateway/net/connection_listener.h"
#include "gateway/net/sockets.h"
#include "gateway/net/ssl_accept.h"
#include "gateway/submit/smpp/smpp_server_accounts.h"
#include "gateway/submit/smpp/smpp_server_delivery.h"
#include "gateway/submit/smpp/smpp_server_submit.h"
#include "libs/pradlo/pradlo.h"
#include "platform/lock_file.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr char kTag[] = "ThreadProcessSMPPConnection";
constexpr int kListenBacklog = 100;
constexpr unsigned kLoginWaitSeconds = 120;
constexpr uint32_t kLoginSliceMs = 1000;
constexpr unsigned kTransmitterYieldSeconds = 5;
constexpr unsigned kReceiverYieldSeconds = 1;
constexpr uint32_t kPauseStepMs = 100;
// Bind texts as the engine copies them out; SMPP allows 16 and 9 octets.
constexpr size_t kLoginText = 65;
// ESME_RSYSERR: the answer to a bind the account store could not check.
constexpr unsigned kSystemError = 0x08;

// Reads an [ORVIK] number and keeps the fallback when the value is empty or does not begin with a
// digit. Values above UINT32_MAX are clamped, so "0" yields 0 and "99999999999" yields 4294967295.
uint32_t SettingNumber(const char* key, uint32_t fallback) {
  const std::string value = pradlo::SMSIniGetProfileString("ORVIK", key);
  if (value.empty() || value[0] < '0' || value[0] > '9') return fallback;
  const unsigned long number = std::strtoul(value.c_str(), nullptr, 10);
  return static_cast<uint32_t>(std::min<unsigned long>(number, UINT32_MAX));
}

uint32_t SecondsToMs(uint32_t seconds) {
  // The product is formed in 64 bits and clamped. For example, 5000000 s would be 5e9 ms, which
  // becomes 4294967295 rather than wrapping.
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{seconds} * 1000, UINT32_MAX));
}

// Waits ms while the program runs and the client stays connected; true
// when the client closed the connection meanwhile.
bool PauseWhileConnected(plat::Socket socket, uint32_t ms) {
  // The unsigned tick difference stays correct across a tick-counter wrap. A stop request ends the
  // pause with false, so the caller still sends its answer; an ms of 0 returns false at once.
  const uint32_t start = plat::TickCount();
  while (!StopRequested()) {
    const uint32_t spent = plat::TickCount() - start;
    if (spent >= ms) return false;
    if (plat::WaitPeerClosed(socket, std::min(kPauseStepMs, ms - spent)) != 0) return true;
  }
  return false;
}

// The brake on guessed binds: while a refusal to a name from an address
// waits its pause, that address's other binds with the name are refused at
// once without being checked, so parallel guesses go no faster than one
// after another; other names and other addresses are not held up.
common::LoginFailures& SmppBindBrake() {
  // A function-local static, so every session thread shares one brake for the life of the process.
  static common::LoginFailures brake(common::AddressBrake::RefuseWhileHeld);
  return brake;
}

plat::Socket OpenPort(uint16_t port, bool ssl) {
  const char* stage = "socket";
  int err = 0;
  // On failure TcpListen names the step that failed through stage. If stage is still "socket",
  // creating the socket itself failed, which gets its own log line below.
  plat::Socket s = plat::TcpListen(GetBindAddress(), port, kListenBacklog, &stage, &err);
  if (s != plat::kInvalidSocket) {
    // Shared byte kShMemSmppStarted is set by each port that opens; kShMemSmppFailed is set below
    // by each port that does not.
    SetSharedByte(kShMemSmppStarted, 1);
    DebugLogF("main", "Zint SMS/MMS Gateway SMPP %sserver started on port number %u",
              ssl ? "SSL " : "", unsigned{plat::LocalPort(s)});
    return s;
  }
  if (std::strcmp(stage, "socket") == 0) {
    DebugLog("main", "Error opening SMPP server socket");
  } else {
    DebugLogF("main", "Error %lu from SMPP %ssocket %s", static_cast<unsigned long>(err),
              ssl ? "SSL " : "", stage);
  }
  const std::string what = std::string("SMPP ") + (ssl ? "SSL " : "") +
                           "server not started, unable to allocate port " + std::to_string(port);
  DebugLog("main", what.c_str());
  LogEventAndAlert(common::kAlertError, what);
  SetSharedByte(kShMemSmppFailed, 1);
  return plat::kInvalidSocket;
}

const char* RefusalText(SmppLoginResult result) {
  switch (result) {
    case SmppLoginResult::NoStore: return "the account store cannot be opened";
    case SmppLoginResult::UnknownAccount: return "unknown account";
    case SmppLoginResult::NoSmppAccess: return "SMPP access is not enabled for the account";
    case SmppLoginResult::BadPassword: return "invalid password";
    case SmppLoginResult::AddressRefused: return "address not allowed for the account";
    case SmppLoginResult::TooManySessions: return "too many connections";
    // Accepted has no refusal text and falls through to the empty string.
    case SmppLoginResult::Accepted: break;
  }
  return "";
}

// A refusal that may be a guess: the name or password did not match.
// Refusals of a right login (too many sessions, an address the account does
// not allow) pause as well but leave the address's other binds to be
// checked. A store that could not tell is no refusal of the client's: it is
// answered at once with a system error, which a client takes as "try again
// later", and counts toward no pause.
bool IsWrongCredentials(SmppLoginResult result) {
  return result == SmppLoginResult::UnknownAccount || result == SmppLoginResult::NoSmppAccess ||
         result == SmppLoginResult::BadPassword;
}

// Any kind other than receiver or transceiver, including unknown values, is written as a
// transmitter ('S').
char KindLetter(uint32_t bind_kind) {
  switch (bind_kind) {
    case LURVIN_BIND_RECEIVER: return 'R';
    case LURVIN_BIND_TRANSCEIVER: return 'T';
    default: return 'S';
  }
}

// One client connection from accept to close.
class SmppServerSession {
 public:
  // The peer text comes from the accepted address passed in. PeerAddress is asked only for the
  // port; the address it returns is discarded.
  SmppServerSession(plat::Socket socket, FerloSession* ssl, uint32_t peer_address)
      : socket_(socket), ssl_(ssl), api_(Lurvin()), peer_(plat::AddressText(peer_address)) {
    uint32_t address = 0;
    plat::PeerAddress(socket, &address, &peer_port_);
  }

  void Run() {
    DebugLogF(kTag, "Processing SMPP connection from %s...", peer_.c_str());
    // Settings are read once per session. Only the idle limit is re-read later, at each
    // revalidation.
    settings_ = ReadSmppServerSessionSettings();
    if (api_ == nullptr) {
      reason_ = "The SMPP library is not available";
    } else if (Login()) {
      Serve();
    }
    // Finish runs on every path, including a missing engine and a failed login, so its clean-up
    // tolerates a session that never bound.
    Finish();
  }

 private:
  // Waits for the bind and answers it; true when the session is bound.
  bool Login() {
    char account[kLoginText] = "";
    char password[kLoginText] = "";
    unsigned sequence = 0;
    unsigned version = 0;
    const uint32_t waited_ms = WaitForFirstBytes();
    if (StopRequested()) {
      reason_ = "Shutting down";
      return false;
    }
    // The engine's wait gets what is left of the 120 s after WaitForFirstBytes, never less than 1
    // s. For example, 30500 ms already spent leaves 120 - 30 = 90 s; 125000 ms spent is capped at
    // 119 and leaves 1 s.
    const unsigned wait = std::max(1u, kLoginWaitSeconds - std::min(waited_ms / 1000, 119u));
    if (api_->SMPPServerWaitForLogin(socket_, ssl_, wait, account, sizeof account, password,
                                     sizeof password, &sequence, &bind_kind_, &version) == 0) {
      reason_ = "No bind received";
      return false;
    }
    uint32_t pause_ms = 0;
    {
      // The turn is taken before the store is read. A bind that finds its address and name held is
      // rejected at once, without a check, a pause or a count.
      common::LoginTurn turn(SmppBindBrake(), peer_, account);
      if (!turn.taken()) {
        DebugLogF(kTag, "SMPP login of %s from %s refused unchecked - a refused login's pause runs",
                  PrintableText(account).c_str(), peer_.c_str());
        api_->SMPPServerRejectLogin(socket_, ssl_, sequence, bind_kind_);
        reason_ = "Login refused";
        return false;
      }
      login_ = CheckSmppLogin(account, password, peer_, settings_.max_connections);
      // A store failure is kept out of the refusal count and the pause. Every other refusal adds
      // one to the process-wide count and gets the resulting pause; only wrong credentials also
      // hold the brake for that pause.
      if (login_.result != SmppLoginResult::Accepted &&
          login_.result != SmppLoginResult::NoStore) {
        pause_ms = RefusalPauseMs(NoteRefusedLogin());
        if (IsWrongCredentials(login_.result)) turn.RefuseFor(pause_ms);
      }
    }
    if (login_.result == SmppLoginResult::NoStore) {
      DebugLogF(kTag, "SMPP login of %s from %s not checked - account store failure",
                PrintableText(account).c_str(), peer_.c_str());
      // SMPPServerRejectLoginStatus is optional in the engine table. Without it the client gets
      // the engine's plain rejection instead of the system error status.
      if (api_->SMPPServerRejectLoginStatus != nullptr) {
        api_->SMPPServerRejectLoginStatus(socket_, ssl_, sequence, bind_kind_, kSystemError);
      } else {
        api_->SMPPServerRejectLogin(socket_, ssl_, sequence, bind_kind_);
      }
      reason_ = "Login not checked - account store failure";
      return false;
    }
    if (login_.result != SmppLoginResult::Accepted) {
      DebugLogF(kTag, "SMPP login of %s from %s refused: %s", PrintableText(account).c_str(),
                peer_.c_str(), RefusalText(login_.result));
      // The pause runs after the brake's block has closed. A client that disconnects during it is
      // let go without an answer.
      if (PauseWhileConnected(socket_, pause_ms)) {
        reason_ = "Login refused - connection closed by client";
        return false;
      }
      api_->SMPPServerRejectLogin(socket_, ssl_, sequence, bind_kind_);
      reason_ = "Login refused";
      return false;
    }
    // An accepted login resets the refusal count to 0, so the next refusal pauses 6 s again.
    NoteAcceptedLogin();
    // The account is kept as the record spells it, not as the client typed it, and keys the
    // delivery queue and flag file. The password is kept for each later revalidation.
    account_ = login_.record.UserName();
    password_ = password;
    // Starts the revalidation interval from the moment of acceptance.
    validation_tick_ = plat::TickCount();
    // If the response cannot be sent, login_ already holds a counter use. Finish releases it
    // through ReleaseSmppLogin.
    if (api_->SMPPServerAcceptLogin(socket_, ssl_, sequence, bind_kind_, version) != 0) {
      reason_ = "The bind response could not be sent";
      return false;
    }
    AddSocketActivity(socket_);
    // Set only after AddSocketActivity, so Finish removes the socket from the activity list only
    // when it was added.
    activity_listed_ = true;
    SetSMPPNoDelay(socket_);
    const std::string flag = SmppSessionFlagPath(peer_, peer_port_, bind_kind_, account_);
    // A flag file that cannot be made is only logged; the session goes on without it.
    if (!flag_.Acquire(flag)) {
      DebugLogF(kTag, "Error %d creating %s", errno, flag.c_str());
    }
    DebugLogF(kTag, "SMPP login of %s from %s accepted (%c)", account_.c_str(), peer_.c_str(),
              KindLetter(bind_kind_));
    return true;
  }

  // A client that connects and says nothing must not hold up a shutdown:
  // wait for its first bytes in steps that look at the stop flag, then let
  // the engine read the bind. Returns the milliseconds spent.
  uint32_t WaitForFirstBytes() {
    const uint32_t start = plat::TickCount();
    while (!StopRequested()) {
      const uint32_t spent = plat::TickCount() - start;
      if (spent >= kLoginWaitSeconds * 1000) break;
      // For an SSL session, data already pending in the TLS session ends the wait. This check
      // comes before the socket wait.
      if (ssl_ != nullptr && SslAvailable() && Ssl()->sslDataPending(ssl_) > 0) break;
      // Slices are at most 1 s, so a stop request is noticed within about a second. The last slice
      // is cut to what remains of the 120 s.
      const uint32_t slice = std::min(kLoginSliceMs, kLoginWaitSeconds * 1000 - spent);
      if (plat::WaitReadable(socket_, slice) != 0) break;
    }
    return plat::TickCount() - start;
  }

  void Serve() {
    const bool receiver = bind_kind_ == LURVIN_BIND_RECEIVER ||
                          bind_kind_ == LURVIN_BIND_TRANSCEIVER;
    while (Running()) {
      bool yield = true;
      if (receiver) {
        // Receivers and transceivers push the account's queued messages on each pass. A lost link
        // ends the session before the engine is asked to yield.
        const SmppDeliveryWalk walk = DeliverQueuedMessages(socket_, ssl_, account_, login_.state);
        if (walk.link_lost) {
          reason_ = "Connection lost";
          break;
        }
        // When the walk retried something, the yield is skipped so the loop comes round again at
        // once. Otherwise the engine handles the client's PDUs for up to 1 s (receivers) or 5 s
        // (transmitters) and may set closed_.
        yield = !walk.retried;
      }
      if (yield) {
        const unsigned wait = receiver ? kReceiverYieldSeconds : kTransmitterYieldSeconds;
        api_->SMPPServerYield(socket_, ssl_, wait, account_.c_str(), &closed_);
      }
      if (!SessionChecks()) break;
    }
  }

  // The loop goes on while none of the ending conditions holds.
  bool Running() {
    // The checks run in a fixed order, and the first one that holds sets the reason that is
    // logged. A stop wins over a close request, which wins over an engine close, which wins over a
    // peer close.
    if (StopRequested()) {
      reason_ = "Shutting down";
    } else if (IsSocketCloseRequested(socket_)) {
      reason_ = "Close requested";
    } else if (closed_ != 0) {
      reason_ = "Session closed";
    } else if (WaitForSocketData(socket_) == 0) {
      reason_ = "Connection closed by client";
    } else {
      return true;
    }
    return false;
  }

  bool SessionChecks() {
    // Idle time runs from the last stamp in the activity list, which the engine's activity
    // callback refreshes. An enquire-link setting of 0 turns this limit off.
    const uint32_t idle_ms = plat::TickCount() - GetSocketActivity(socket_);
    if (settings_.enquire_link_seconds != 0 &&
        idle_ms > SecondsToMs(settings_.enquire_link_seconds)) {
      reason_ = "Closing inactive connection";
      return false;
    }
    if (IntervalElapsed(SecondsToMs(settings_.validate_seconds), validation_tick_)) {
      // Only the idle limit is refreshed from the settings. The connection maximum and the
      // validation interval keep their values from session start.
      settings_.enquire_link_seconds = ReadSmppServerSessionSettings().enquire_link_seconds;
      std::string why = RevalidateSmppLogin(account_, password_, peer_, login_.state);
      // An empty reason means the account still admits the session. That includes a store that
      // could not be read.
      if (!why.empty()) {
        reason_ = std::move(why);
        return false;
      }
    }
    return true;
  }

  void Finish() {
    if (!reason_.empty()) DebugLog(kTag, reason_.c_str());
    // Clean-up order: leave the activity list, give back the account's counter use, free the TLS
    // session, close the socket, then delete the flag file if it was acquired.
    if (activity_listed_) RemoveSocketActivity(socket_);
    ReleaseSmppLogin(login_);
    DebugLogF(kTag, "Releasing SMPP connection from %s", peer_.c_str());
    if (ssl_ != nullptr && SslAvailable()) Ssl()->sslFreeSession(ssl_);
    plat::CloseSocketGracefully(socket_);
    if (flag_.Held()) flag_.Remove();
  }

  const plat::Socket socket_;
  FerloSession* const ssl_;
  const LurvinApi* const api_;
  const std::string peer_;
  uint16_t peer_port_ = 0;
  SmppServerSessionSettings settings_;
  unsigned bind_kind_ = 0;
  SmppLogin login_;
  std::string account_;
  std::string password_;
  uint32_t validation_tick_ = 0;
  // Set by the engine through SMPPServerYield; Running ends the loop once it is non-zero.
  int closed_ = 0;
  bool activity_listed_ = false;
  // Held, locked, from a successful bind until Finish.
  plat::LockFile flag_;
  std::string reason_;
};

}  // namespace

SmppServerSockets OpenSmppServerPorts(bool server_ssl) {
  SmppServerSockets sockets;
  const LurvinApi* api = Lurvin();
  if (api == nullptr) return sockets;
  // The callbacks are registered before any port opens, so the first connection already has them.
  // The activity callback is optional in the engine table.
  api->SMPPServerSetReceiveMessageCallback(SMPPServerReceiveMessageCallback);
  if (api->SMPPServerSetActivityCallback != nullptr) {
    api->SMPPServerSetActivityCallback(SMPPServerActivityCallback);
  }
  const GlobalSettings& settings = Settings();
  // A port setting of 0 leaves that socket at kInvalidSocket. The SSL port also needs server_ssl.
  if (settings.SMPPPort != 0) sockets.plain = OpenPort(settings.SMPPPort, false);
  if (server_ssl && settings.SMPPPortSSL != 0) sockets.ssl = OpenPort(settings.SMPPPortSSL, true);
  return sockets;
}

void CloseSmppServerPorts(SmppServerSockets& sockets) {
  if (sockets.plain != plat::kInvalidSocket) plat::CloseSocketGracefully(sockets.plain);
  if (sockets.ssl != plat::kInvalidSocket) plat::CloseSocketGracefully(sockets.ssl);
  // Reset to kInvalidSocket, so a second call closes nothing.
  sockets = SmppServerSockets();
}

void ThreadListenForSMPPConnections(plat::Socket listener) {
  RunConnectionListener(listener, "ThreadListenForSMPPConnections",
                        "ThreadListenForSMPPConnections", ThreadProcessSMPPConnection);
}

void ThreadListenForSSLSMPPConnections(plat::Socket listener) {
  RunConnectionListener(listener, "ThreadListenForSSLSMPPConnections",
                        "ThreadListenForSSLSMPPConnections", ThreadProcessSSLSMPPConnection);
}

void ThreadProcessSMPPConnection(plat::Socket socket, uint32_t peer_address) {
  InternalProcessSMPPConnection(socket, nullptr, peer_address);
}

void ThreadProcessSSLSMPPConnection(plat::Socket socket, uint32_t peer_address) {
  FerloSession* session = AcceptSslSession(socket, "ThreadProcessSSLSMPPConnection");
  // A failed handshake yields a null session, and no SMPP session runs on the socket.
  if (session != nullptr) InternalProcessSMPPConnection(socket, session, peer_address);
}

void InternalProcessSMPPConnection(plat::Socket socket, FerloSession* ssl,
                                   uint32_t peer_address) {
  ThreadFrame frame("InternalProcessSMPPConnection");
  // The session lives on the connection thread's stack. Run returns only after Finish has closed
  // the socket.
  SmppServerSession session(socket, ssl, peer_address);
  session.Run();
}

// A non-zero close_request only flags the socket; the session notices the flag in Running and ends
// itself. Otherwise the call refreshes the stamp that SessionChecks measures idleness from.
void SMPPServerActivityCallback(int socket_fd, int close_request) {
  if (close_request != 0) {
    RequestSocketClose(socket_fd);
  } else {
    TouchSocketActivity(socket_fd);
  }
}

SmppServerSessionSettings ReadSmppServerSessionSettings() {
  SmppServerSessionSettings s;
  s.enquire_link_seconds = SettingNumber("SMPPServerEnquireLink", s.enquire_link_seconds);
  const uint32_t max_connections =
      SettingNumber("SMPPServerMaxConnectionsPerUser", s.max_connections);
  // A configured maximum of 0 is ignored and the default of 4 stays; a 0 idle limit, by contrast,
  // means no limit.
  if (max_connections != 0) s.max_connections = max_connections;
  s.validate_seconds = SettingNumber("SMPPServerValidateUserInterval", s.validate_seconds);
  return s;
}

std::string SmppSessionFlagPath(std::string_view peer, uint16_t peer_port, uint32_t bind_kind,
                                std::string_view account) {
  std::string path = pradlo::GetPrivateDataDirectory() + "SMPPData/ActiveUsers/";
  path += SanitiseFileNamePart(peer);
  path += '-';
  path += std::to_string(peer_port);
  path += '-';
  path += KindLetter(bind_kind);
  path += '-';
  path += SanitiseFileNamePart(account);
  path += ".FLG";
  return path;
}

}  // namespace gw
