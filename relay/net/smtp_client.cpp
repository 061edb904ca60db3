// The SMTP client steps on one connection, with every command and reply
// logged under the caller's tag.
#include "relay/net/smtp_client.h"

#include "common/digest/base64.h"
#include "common/http/request_reader.h"
#include "common/runtime/sockets.h"
#include "relay/core/debug_log.h"
#include "relay/net/http_server.h"

namespace relay {
namespace {

// Only a reader result of 1 counts as positive. Otherwise a reply whose first character is '5' is
// permanent, and anything else is temporary, including an empty reply from a timeout or a closed
// connection. For example, "550 no" with a non-positive result gives kPermanent, and "" gives
// kTemporary.
SmtpReply Classify(int positive, const std::string& reply) {
  if (positive == 1) return SmtpReply::kPositive;
  return !reply.empty() && reply[0] == '5' ? SmtpReply::kPermanent : SmtpReply::kTemporary;
}

// A refusal before the mail's own steps never removes a recipient.
SmtpReply Temporary(SmtpReply reply) {
  // Turns kPermanent into kTemporary and leaves the other values alone. SendSmtpMail applies it to
  // the greeting and the introduction, so a "554" greeting or a refused HELO never counts as a
  // permanent failure.
  return reply == SmtpReply::kPositive ? reply : SmtpReply::kTemporary;
}

}  // namespace

// A nonzero result from ConnectToHost is returned unchanged and nothing is logged. On success,
// reached holds the address actually connected to, and it is logged next to the name that was
// asked for.
int InetServerConnect(plat::Socket* out, const std::string& host, uint16_t port, const char* tag) {
  uint32_t reached = 0;
  int failed = common::ConnectToHost(host, port, out, common::kConnectTimeoutMs, nullptr, GetBindAddress(),
                                     &reached);
  if (failed != 0) return failed;
  DebugLogF(tag, "Connected to %s (%s:%d)", host.c_str(), plat::AddressText(reached).c_str(),
            static_cast<int>(port));
  return 0;
}

// last_reply_ is overwritten on every read, even when the read fails, so last_reply() always shows
// the latest answer or partial text.
SmtpReply SmtpSession::Read(uint32_t timeout_seconds) {
  int positive = reader_.WaitForResponseSMTP(last_reply_, timeout_seconds);
  DebugLog(tag_, last_reply_.c_str());
  return Classify(positive, last_reply_);
}

SmtpReply SmtpSession::Greeting(uint32_t timeout_seconds) { return Read(timeout_seconds); }

SmtpReply SmtpSession::Command(std::string_view command, uint32_t timeout_seconds) {
  DebugLog(tag_, std::string(command).c_str());
  // On a failed send the stale reply is cleared, so callers never mistake the previous command's
  // answer for this one's.
  if (!common::SendCommand(socket_, nullptr, command)) {
    last_reply_.clear();
    return SmtpReply::kTemporary;
  }
  return Read(timeout_seconds);
}

SmtpReply SmtpSession::Hello(std::string_view name, bool extended) {
  return Command(std::string(extended ? "EHLO " : "HELO ") + std::string(name));
}

SmtpReply SmtpSession::AuthLogin(std::string_view user, std::string_view password) {
  SmtpReply reply = Command("AUTH LOGIN");
  // Each credential is sent only after a positive (334-style) reply to the step before it. The
  // function stops at the first reply that is not positive and returns it, so a full run returns
  // the answer to the password.
  if (reply != SmtpReply::kPositive) return reply;
  // The answers are credentials: neither they nor their base64 reach the log.
  for (std::string_view secret : {user, password}) {
    DebugLog(tag_, "*****");
    if (!common::SendCommand(socket_, nullptr, common::Base64EncodeString(secret))) {
      last_reply_.clear();
      return SmtpReply::kTemporary;
    }
    reply = Read(kSmtpReplySeconds);
    if (reply != SmtpReply::kPositive) return reply;
  }
  return reply;
}

SmtpReply SmtpSession::Introduce(std::string_view name, std::string_view user, std::string_view password) {
  // Without a user there is no AUTH, so plain HELO is enough. With a user, any EHLO reply that is
  // not positive, temporary or permanent, brings a retry with HELO.
  if (user.empty()) return Hello(name, false);
  SmtpReply reply = Hello(name, true);
  if (reply != SmtpReply::kPositive) reply = Hello(name, false);
  if (reply != SmtpReply::kPositive) return reply;
  return AuthLogin(user, password);
}

SmtpReply SmtpSession::Data(std::string_view message) {
  SmtpReply reply = Command("DATA");
  if (reply != SmtpReply::kPositive) return reply;
  // The tests show the effect: "\n.\n.x\nend" arrives as "\r\n..\r\n..x\r\nend".
  std::string text = DoubleLeadingDots(message);
  // The terminating dot must start its own line. For example, "x" becomes "x\r\n.\r\n". An empty
  // message sends only ".\r\n".
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  text += ".\r\n";
  // Only "." is logged, never the message body.
  DebugLog(tag_, ".");
  if (!plat::SendAll(socket_, text.data(), text.size())) {
    DebugLog(tag_, "Error on send data");
    return SmtpReply::kTemporary;
  }
  return Read(kSmtpReplySeconds);
}

void SmtpSession::Quit() { Command("QUIT", kSmtpQuitSeconds); }

SmtpReply SendSmtpMail(SmtpSession& session, const SmtpMail& mail, std::string_view message) {
  // When the caller already read the greeting on this socket, here during an MX search, reading it
  // again would wait for a line that never comes.
  if (!mail.greeted) {
    SmtpReply greeting = session.Greeting(mail.greeting_seconds);
    if (greeting != SmtpReply::kPositive) return Temporary(greeting);
  }
  SmtpReply reply = session.Introduce(mail.hello_name, mail.user, mail.password);
  if (reply != SmtpReply::kPositive) return Temporary(reply);
  reply = session.Command("MAIL FROM:<" + mail.mail_from + ">");
  // From MAIL FROM onwards replies are returned as they are classified, so a "5" code here is
  // permanent.
  if (reply != SmtpReply::kPositive) return reply;
  reply = session.Command("RCPT TO:<" + mail.rcpt_to + ">");
  if (reply == SmtpReply::kPermanent) DebugLog(session.tag(), "Recipient rejected");
  if (reply != SmtpReply::kPositive) return reply;
  reply = session.Data(message);
  if (reply != SmtpReply::kPositive) return reply;
  // QUIT is sent only after the end of data was accepted. Its reply never changes the result.
  session.Quit();
  return SmtpReply::kPositive;
}

}  // namespace relay
