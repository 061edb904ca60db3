// The relay's SMTP client steps, shared by the outbound mail sender and the
// MM4 route workers: the connect (common::ConnectToHost from the relay's
// bind address), one command and its reply, the greeting, HELO or EHLO,
// AUTH LOGIN, and the data step. Every command and reply is logged to the
// relay's debug log under the session's tag (the password as "*****").
// No files; the caller owns and closes the socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "relay/net/line_reader.h"

namespace relay {

// The time a reply may keep silent, per step.
inline constexpr uint32_t kSmtpGreetingSeconds = 300;
inline constexpr uint32_t kSmtpMxGreetingSeconds = 120;
inline constexpr uint32_t kSmtpReplySeconds = 120;
inline constexpr uint32_t kSmtpQuitSeconds = 10;

// How a reply (or a step) ended.
enum class SmtpReply {
  kPositive,   // a code beginning "2", "3" or "0"
  kTemporary,  // any other code, no complete reply, or a send failure
  kPermanent,  // a code beginning "5"
};

// Connects to host (a dotted address or a name) and port from the relay's
// bind address (GetBindAddress); on success logs "Connected to %s (%s:%d)"
// under tag. 0 when connected (*out holds the socket), 1 when not, 2 when
// no socket could be made (common::ConnectToHost).
int InetServerConnect(plat::Socket* out, const std::string& host, uint16_t port, const char* tag);

// One connection's client side.
class SmtpSession {
 public:
  SmtpSession(plat::Socket socket, const char* tag) : socket_(socket), reader_(socket), tag_(tag) {}

  // Reads the greeting.
  SmtpReply Greeting(uint32_t timeout_seconds);
  // Sends command (CR LF appended, logged) and reads its reply (logged).
  SmtpReply Command(std::string_view command, uint32_t timeout_seconds = kSmtpReplySeconds);
  // "HELO " or "EHLO " and name.
  SmtpReply Hello(std::string_view name, bool extended);
  // "AUTH LOGIN", then the user name and the password in base64 (both
  // logged as "*****").
  SmtpReply AuthLogin(std::string_view user, std::string_view password);
  // After the greeting: "HELO name"; with a user, "EHLO name" ("HELO name"
  // when EHLO is refused) and AUTH LOGIN, since servers take AUTH only in
  // an extended session.
  SmtpReply Introduce(std::string_view name, std::string_view user, std::string_view password);
  // "DATA", then message with every line ended CR LF and leading dots
  // doubled, then CR LF "." CR LF, and the reply to that.
  SmtpReply Data(std::string_view message);
  // "QUIT"; the reply is awaited briefly and does not matter.
  void Quit();

  const char* tag() const { return tag_; }
  // The text of the last reply read.
  const std::string& last_reply() const { return last_reply_; }

 private:
  SmtpReply Read(uint32_t timeout_seconds);

  plat::Socket socket_;
  LineReader reader_;
  const char* tag_;
  std::string last_reply_;
};

// One mail to one recipient on a connected session: the greeting (unless
// greeted), HELO or EHLO (EHLO and AUTH LOGIN when user is not empty),
// MAIL FROM, RCPT TO, the data and QUIT (Introduce). kPermanent only for a "5" reply
// to MAIL FROM, RCPT TO, DATA or the end of data ("Recipient rejected" is
// logged for RCPT TO); a failure before MAIL FROM is always temporary.
struct SmtpMail {
  std::string hello_name;
  std::string user;
  std::string password;
  std::string mail_from;  // the bare address
  std::string rcpt_to;    // the bare address
  uint32_t greeting_seconds = kSmtpGreetingSeconds;
  bool greeted = false;   // the greeting was already read (MX search)
};
SmtpReply SendSmtpMail(SmtpSession& session, const SmtpMail& mail, std::string_view message);

}  // namespace relay
