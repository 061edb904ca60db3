// The SMTP transaction of MM4 routes.
#include "relay/routes/mm4/mm4_session.h"

#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "relay/core/debug_log.h"
#include "relay/net/smtp_client.h"
#include "relay/routes/route_branches.h"

namespace relay {
namespace {

constexpr char kTag[] = "ThreadProcessVASPQ";
constexpr int kSmtpPort = 25;

Mm4Outcome OutcomeOf(SmtpReply reply) {
  switch (reply) {
    case SmtpReply::kPositive: return Mm4Outcome::kSent;
    case SmtpReply::kPermanent: return Mm4Outcome::kPermanent;
    default: return Mm4Outcome::kTemporary;
  }
}

void CloseGracefully(RouteWorkerState& state) {
  if (!state.connection.IsOpen()) return;
  if (state.connection.ssl == nullptr) {
    common::CloseSocketGracefully(state.connection.socket);
    state.connection = common::KeepAliveConnection();
  }
  common::CloseKeepAlive(state.connection);
}

// The mail's own steps: MAIL FROM, RCPT TO for each recipient, the data.
SmtpReply Deliver(RouteWorkerState& state, SmtpSession& session, const Mm4Mail& mail) {
  SmtpReply reply = session.Command("MAIL FROM:<" + mail.mail_from + ">");
  // A reply shows the kept connection alive: what it says is the message's
  // outcome, not a stale connection's.
  if (!session.last_reply().empty()) state.reused_connection = false;
  if (reply != SmtpReply::kPositive) return reply;
  for (const std::string& recipient : mail.rcpt_to) {
    reply = session.Command("RCPT TO:<" + recipient + ">");
    if (reply == SmtpReply::kPermanent) DebugLog(kTag, "Recipient rejected");
    // One refused recipient ends the dialogue for the whole batch.
    if (reply != SmtpReply::kPositive) return reply;
  }
  // The mail's header lines carry the subject and its body the message: a
  // dump, with Debug on only.
  common::DebugHexDump(kTag, mail.text);
  return session.Data(mail.text);
}

}  // namespace

Mm4Transaction SendMm4Transaction(RouteWorkerState& state, std::string_view server, const std::string& hello_name,
                                  const Mm4Mail& mail) {
  const VaspRouteConfig& config = state.config;
  Mm4Transaction result;
  state.close_after_request = false;
  state.reused_connection = false;
  if (state.connection.IsOpen()) {
    if (config.use_keep_alive && common::WaitForSocketData(state.connection.socket) == 1) {
      DebugLog(kTag, "Re-using keep-alive connection");
      state.reused_connection = true;
    } else {
      if (config.use_keep_alive) DebugLog(kTag, "Error Re-using keep-alive connection");
      common::CloseKeepAlive(state.connection);
    }
  }

  bool fresh = false;
  if (!state.reused_connection) {
    size_t cut = server.find_first_of("/\\");
    const std::string host_port(server.substr(0, cut));
    std::string host;
    int port = 0;
    common::SplitHostPort(host_port, host, port);
    if (port <= 0 || port > 65535) port = kSmtpPort;
    plat::Socket socket = plat::kInvalidSocket;
    int failed = InetServerConnect(&socket, host, static_cast<uint16_t>(port), kTag);
    if (failed != 0 || socket == plat::kInvalidSocket) {
      RouteConnectionFailure(state, failed == 2 ? std::string("MM4 - general socket error")
                                                : "MM4 - unable to connect to server " + host_port);
      DebugLog(kTag, state.last_error.c_str());
      result.outcome = Mm4Outcome::kNoConnection;
      return result;
    }
    state.connection.socket = socket;
    fresh = true;
  }

  SmtpSession session(state.connection.socket, kTag);
  SmtpReply reply = SmtpReply::kPositive;
  if (fresh) {
    // A refusal here is never the message's fault: temporary.
    reply = session.Greeting(kSmtpGreetingSeconds);
    if (reply == SmtpReply::kPositive) reply = session.Introduce(hello_name, config.user_name, config.password);
    if (reply != SmtpReply::kPositive) reply = SmtpReply::kTemporary;
  }
  if (reply == SmtpReply::kPositive) {
    state.connect_errors = 0;
    reply = Deliver(state, session, mail);
  }
  result.outcome = OutcomeOf(reply);
  result.reply = session.last_reply();

  if (reply == SmtpReply::kPositive) {
    // The message is sent whatever the answer to RSET or QUIT; a refused
    // RSET only ends the connection.
    if (session.Command(config.use_keep_alive ? "RSET" : "QUIT", kSmtpQuitSeconds) != SmtpReply::kPositive) {
      state.close_after_request = true;
    }
  } else {
    state.close_after_request = true;
  }
  if (!config.use_keep_alive || state.close_after_request || !state.connection.IsOpen() ||
      common::WaitForSocketData(state.connection.socket) != 1) {
    CloseGracefully(state);
  }
  return result;
}

void QuitMm4Connection(RouteWorkerState& state) {
  if (!state.connection.IsOpen()) return;
  SmtpSession session(state.connection.socket, kTag);
  session.Command("QUIT", kSmtpQuitSeconds);
}

}  // namespace relay
