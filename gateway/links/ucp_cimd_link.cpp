// The UCP and CIMD2 client links: connect and login, the send loop and the
// end of each pass. See the header.
#include "gateway/links/ucp_cimd_link.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/process_state.h"
#include "gateway/links/send_cycle.h"
#include "gateway/links/ucp_cimd_receive.h"
#include "gateway/message/connection_status.h"
#include "gateway/message/retry_policy.h"
#include "gateway/net/sockets.h"
#include "platform/tcp_socket_setup.h"
#include "platform/thread.h"

namespace gw {

namespace {

constexpr char kTag[] = "ThreadProcessModem";
// Default wait of the end-of-pass yield, in seconds. kMaxYieldSeconds caps the longer wait chosen
// when a pass skipped more than kManySkipped files.
constexpr uint32_t kYieldSeconds = 1;
constexpr uint32_t kMaxYieldSeconds = 5;
constexpr size_t kManySkipped = 20000;

// Unsigned subtraction keeps the elapsed count right across a wrap of the tick counter: with tick
// 0xFFFFFFF0 and a current count of 0x10, the result is 0x20.
uint32_t Since(uint32_t tick) { return plat::TickCount() - tick; }

// The host and port after "UCP - " or "CIMD - ".
void SplitLinkName(const std::string& connection, std::string& host, uint16_t& port) {
  // "UCP - host:2775" gives host "host" and port 2775. A name without " - " leaves rest empty, and
  // a missing or out-of-range port becomes 0.
  size_t dash = connection.find(" - ");
  std::string rest = dash == std::string::npos ? std::string() : connection.substr(dash + 3);
  int parsed = 0;
  common::SplitHostPort(rest, host, parsed);
  port = parsed > 0 && parsed <= 65535 ? static_cast<uint16_t>(parsed) : 0;
}

std::string Format(const char* format, const char* word, unsigned port) {
  char text[160];
  // word is passed twice so that a format with two %s fills both. The format "%s Failure -- Unable
  // to bind to local %s port %u" with "UCP" and 2775 gives "UCP Failure -- Unable to bind to local
  // UCP port 2775". Longer text is cut at 159 characters.
  std::snprintf(text, sizeof text, format, word, word, port);
  return text;
}

// A logged-in link.
struct UcpCimdLink {
  plat::Socket socket = plat::kInvalidSocket;
  // Set by a failed submit, enquire, link check or yield. It ends the send loop, after which the
  // branch closes the socket and connects again.
  bool lost = false;
  // Tick of the last login, accepted submit or successful enquire; both the keep-alive and the
  // yield wait are measured from it.
  uint32_t last_activity_tick = 0;
};

// One connect-and-login attempt: empty on success (link filled), else the
// failure text with the socket closed.
std::string ConnectAndLogin(const UcpCimdEngine& engine, const UcpCimdLinkSettings& settings,
                            const std::string& connection, const std::string& host,
                            uint16_t port, UcpCimdLink& link) {
  const char* word = engine.Word();
  if (!engine.Loaded()) return engine.MissingText();
  plat::Socket socket = plat::TcpSocket();
  if (socket == plat::kInvalidSocket) {
    return std::string(word) + " Failure -- General Socket Error";
  }
  // A local bind happens only with a nonzero LocalPort. Without BindIP the address stays 0, and a
  // BindIP that resolves to nothing fails the attempt like a failed bind.
  if (settings.LocalPort != 0) {
    uint32_t address = 0;
    bool ok = true;
    if (!settings.BindIP.empty()) {
      std::vector<uint32_t> addresses = plat::ResolveIPv4(settings.BindIP);
      ok = !addresses.empty();
      if (ok) address = addresses.front();
    }
    if (!ok || !plat::BindLocal(socket, address, settings.LocalPort)) {
      plat::CloseSocket(socket);
      return Format("%s Failure -- Unable to bind to local %s port %u", word, settings.LocalPort);
    }
    std::string bound = std::string("Debug:  ") + word + " local port bound to " +
                        std::to_string(settings.LocalPort);
    DebugLog(kTag, bound.c_str());
  }
  // A failed connect closes the socket plainly, whereas a failed login below uses
  // CloseSocketGracefully because the engine has already connected on that socket.
  if (engine.Connect(socket, connection.c_str(), host.c_str(), port) != 0) {
    plat::CloseSocket(socket);
    return std::string(word) + " Failure -- Unable to connect to " + word + " server at " + host +
           ":" + std::to_string(port);
  }
  uint32_t code = engine.Bind(socket, connection.c_str(), settings.UserName.c_str(),
                              settings.Password.c_str());
  if (code != 0) {
    std::string text = std::string(word) + " Failure -- Unable to login to " + word +
                       " server with specified parameters:  " + engine.ErrorText(code);
    CloseSocketGracefully(socket);
    return text;
  }
  // The link is filled only on success, so a failed attempt leaves it untouched.
  link.socket = socket;
  link.lost = false;
  link.last_activity_tick = plat::TickCount();
  return {};
}

class UcpCimdSubmitter : public MessageSubmitter {
 public:
  UcpCimdSubmitter(const UcpCimdEngine& engine, const UcpCimdLinkSettings& settings,
                   const std::string& connection, UcpCimdLink& link)
      : engine_(engine), settings_(settings), connection_(connection), link_(link) {}

  SubmitOutcome Submit(ConnectionThreadState& state, SendItem& item) override {
    SubmitOutcome outcome;
    DebugLogF(connection_.c_str(), "Processing %s...", item.message.name.c_str());
    // This is a copy, so clearing the receipt flags affects only this submit and not the queued
    // message.
    SmsMessage r = item.message.record;
    if (settings_.DisableDeliveryReceipt) {
      r.MessageFlags &=
          ~static_cast<uint32_t>(kFlagReceiptRequested | kFlagNonDelReceiptRequested);
    }
    outcome.sender = ChooseUcpCimdSender(r, settings_);
    std::string extra = UcpCimdExtraParameters(r, item.message.name);
    // The send interval is waited out first; if a stop is requested meanwhile, the method returns
    // Untouched without calling the engine.
    WaitSendInterval(state);
    if (StopRequested()) {
      outcome.kind = SubmitOutcome::Kind::Untouched;
      return outcome;
    }
    std::string smsc_id;
    uint32_t code = engine_.Submit(link_.socket, connection_.c_str(), outcome.sender.c_str(),
                                   r.PhoneNumber.c_str(), r.PID, r.DCS, r.UDH.c_str(),
                                   r.Data.c_str(), r.MessageFlags,
                                   r.Binary || !r.UDH.empty() ? 1 : 0, extra.c_str(), smsc_id);
    if (code == 0) {
      // An accepted submit counts as activity, which postpones the next keep-alive.
      link_.last_activity_tick = plat::TickCount();
      outcome.kind = SubmitOutcome::Kind::Accepted;
      // Kept in the store, not only in the engine's memory, so that a
      // receipt after a restart still finds its message; kept whether or
      // not one was asked for, as an SMSC may send one regardless.
      if (!smsc_id.empty() && !AddSmscMessageId(connection_, smsc_id, item.message.name, r.SubmitUser,
                                                r.Sender, r.PhoneNumber)) {
        DebugLogF(connection_.c_str(), "Error storing SMSC message id %s for %s",
                  smsc_id.c_str(), item.message.name.c_str());
      }
      return outcome;
    }
    outcome.kind = SubmitOutcome::Kind::Failed;
    outcome.error_text = engine_.ErrorText(code);
    outcome.failure_code = code;
    // past_age alone makes the failure final; otherwise IsFinalUcpCimdFailure decides by the
    // reject list.
    bool past_age = IsPastRetryMaxAge(item.message.file, connection_, r.FirstAttemptTime);
    outcome.final = IsFinalUcpCimdFailure(engine_, code, past_age);
    // The link is checked only after a failure, so the outcome tells the send cycle whether the
    // link is gone.
    if (!engine_.CheckLink(link_.socket, connection_.c_str())) link_.lost = true;
    outcome.link_lost = link_.lost;
    return outcome;
  }

  // The end of a pass: keep-alive, link check, yield.
  void EndPass(const ConnectionThreadState& state) {
    const char* name = connection_.c_str();
    // An enquire is sent when the link is already marked lost or has been idle longer than
    // KeepAliveMs, and a KeepAliveMs of 0 turns this off. A successful enquire clears lost again.
    if (settings_.KeepAliveMs != 0 &&
        (link_.lost || Since(link_.last_activity_tick) > settings_.KeepAliveMs)) {
      if (engine_.EnquireLink(link_.socket, name, settings_.UserName.c_str()) != 0) {
        link_.lost = true;
      } else {
        link_.lost = false;
        link_.last_activity_tick = plat::TickCount();
      }
    }
    // The link is checked even right after a good enquire. A lost link skips the yield, so the
    // send loop ends at once.
    if (!engine_.CheckLink(link_.socket, name)) link_.lost = true;
    if (link_.lost || StopRequested()) return;
    uint32_t wait = UcpCimdPassYieldSeconds(state.skip.slots.size(), settings_.KeepAliveMs,
                                            Since(link_.last_activity_tick));
    // A failing yield also marks the link lost.
    if (engine_.Yield(link_.socket, name, wait) != 0) link_.lost = true;
  }

 private:
  // References to objects the caller owns; RunSendLoop keeps the submitter local, so it never
  // outlives them.
  const UcpCimdEngine& engine_;
  const UcpCimdLinkSettings& settings_;
  const std::string& connection_;
  UcpCimdLink& link_;
};

void RunSendLoop(ConnectionThreadState& state, const UcpCimdEngine& engine,
                 const UcpCimdLinkSettings& settings, UcpCimdLink& link) {
  UcpCimdSubmitter submitter(engine, settings, state.connection, link);
  // Passes run until the branch should be left, the link is lost or a pass reports a link failure;
  // EndPass runs only between passes.
  while (!ShouldLeaveBranch(state) && !link.lost) {
    PassResult pass = RunQueuePass(state, submitter);
    if (pass.link_failed || ShouldLeaveBranch(state)) break;
    submitter.EndPass(state);
  }
}

}  // namespace

bool IsFinalUcpCimdFailure(const UcpCimdEngine& engine, uint32_t code, bool past_max_age) {
  // If a reject list contained 0xFFFF0001, that code would still be retried unless the message is
  // past its maximum age, because IsEngineOwnCode puts it out of the list's reach.
  if (past_max_age) return true;
  return !IsEngineOwnCode(code) && engine.IsRejectCode(code);
}

uint32_t UcpCimdPassYieldSeconds(size_t skipped_files, uint32_t keep_alive_ms,
                                 uint32_t ms_since_activity) {
  uint32_t wait = kYieldSeconds;
  // With 20000 skipped files the wait stays 1 second, because the test is strictly greater. 35000
  // files give 3, and 100000 give 10, which is capped to 5.
  if (skipped_files > kManySkipped) {
    wait = static_cast<uint32_t>(std::min<size_t>(skipped_files / 10000, kMaxYieldSeconds));
  }
  if (keep_alive_ms != 0) {
    // The keep-alive can only shorten the wait. With a 30000 ms keep-alive and 28500 ms idle, 1500
    // ms are left and the wait becomes 1; 29500 ms idle leaves 500 and gives 0. At or past the due
    // time the wait is 0, without underflow.
    uint32_t left_ms = ms_since_activity >= keep_alive_ms ? 0 : keep_alive_ms - ms_since_activity;
    wait = std::min(wait, left_ms / 1000);
  }
  return wait;
}

void RunUcpCimdBranch(ConnectionThreadState& state, const UcpCimdEngine& engine) {
  // Without the library the connection runs the unavailable branch with the engine's missing text,
  // and no socket is opened.
  if (!engine.Loaded()) {
    std::string reason = std::string("the ") + engine.Word() + " protocol library is not loaded";
    RunUnavailableBranch(state, engine.MissingText(), reason);
    return;
  }
  std::string host;
  uint16_t port = 0;
  SplitLinkName(state.connection, host, port);
  UcpCimdLinkSettings settings;
  LoadUcpCimdSettings(state.connection, settings);
  // Copies the settings that the connection state carries. A RouteName is applied only when
  // non-empty, so an empty one keeps the state's current route.
  auto apply = [&state, &settings] {
    state.disable_delivery_receipt = settings.DisableDeliveryReceipt;
    if (!settings.RouteName.empty()) state.route_name = settings.RouteName;
  };
  apply();
  // apply runs after every reload check, so a changed setting reaches the state before the caller
  // sees the result.
  state.settings_changed = [&state, &settings, &apply, &engine] {
    bool changed = CheckReloadUcpCimdSet(engine.ReloadTag(), static_cast<int>(state.index),
                                         state.connection, settings);
    apply();
    return changed;
  };

  std::shared_ptr<UcpCimdReceiverBlock> receiver;
  // The receive callbacks and listener are set up only when Receive is on at start, and they are
  // stopped after the connect loop ends.
  if (settings.Receive) {
    engine.RegisterReceiveCallbacks();
    receiver = StartUcpCimdReceiver(engine, state.connection);
  }

  while (!ShouldLeaveBranch(state)) {
    UcpCimdLink link;
    std::string failure = ConnectAndLogin(engine, settings, state.connection, host, port, link);
    if (!failure.empty()) {
      ReportLinkFailure(state, failure);
      // A false result from WaitToReconnect ends the branch instead of retrying.
      if (!WaitToReconnect(state)) break;
      continue;
    }
    DebugLogF(kTag, "%s connection OK", engine.Word());
    DebugLog(kTag, state.connection.c_str());
    ReportLinkUp(state);
    link.last_activity_tick = plat::TickCount();
    RunSendLoop(state, engine, settings, link);
    // The protocols' logout is not used: closing the socket ends the session.
    CloseSocketGracefully(link.socket);
    // A stop is not reported as a lost link.
    if (ShouldLeaveBranch(state)) break;
    ReportLinkLost(state, std::string(engine.Word()) + " Failure -- Link to " + engine.Word() +
                              " server lost, connecting again");
    if (!WaitToReconnect(state)) break;
  }

  if (receiver) StopUcpCimdReceiver(*receiver);
  // Cleared because settings_changed refers to settings and apply, locals of this function that
  // end here.
  state.settings_changed = nullptr;
}

}  // namespace gw
