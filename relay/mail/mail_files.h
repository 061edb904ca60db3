// The relay's mail queue files.
//
// InboundMailQueueFile: QUIBIN/XXXXXXXX.RFC under the program data
// directory, the mail the SMTP server took on (and the notices and reports
// other parts write for local users), read by the inbound mail router. CR LF
// lines: "Received:" (mail from a client only), one "X-QUIB-RCPT-TO:" line
// per recipient, "X-QUIB-Auth-User:", "X-QUIB-Sender-Override:",
// "X-QUIB-Received-From:", "X-QUIB-Anonymous: Yes" (a client the server
// took without an account, a trusted address or a sender list),
// "X-QUIB-Quota-Counted: Yes" (the message quota of the SMS account or
// provider of X-QUIB-Auth-User counted the mail as the server accepted
// it), "X-QUIB-ENV-MAIL-FROM:" when set, then
// the message. The envelope lines stand ahead of the message's own headers.
//
// OutboundMailQueueFile: QUIBOUT/ or QUIBACK/XXXXXXXX.RFC, a mail to send:
// a header block (with the envelope lines "X-QUIBSMTP-RCPT-TO:" or
// "X-QUIB-RCPT-TO:" and the MM4 route line "X-QUIB-MM4-Route-Info:"
// anywhere in it), a blank line and the body. The header reader and the
// copy that goes out (DropRelayHeaderLines) are here.
//
// Pure text functions, and the one publisher of QUIBIN/ files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

inline constexpr char kInboundMailDir[] = "QUIBIN/";
inline constexpr char kOutboundMailDir[] = "QUIBOUT/";
inline constexpr char kOutboundAckDir[] = "QUIBACK/";

// <program data>/QUIBIN/ (not created).
std::string InboundMailDirectory();

struct InboundMailEnvelope {
  std::string received;         // the whole "Received:" value; empty: no line
  std::vector<std::string> recipients;
  std::string auth_user;        // empty: no line
  std::string sender_override;  // empty: no line
  std::string client_address;   // empty: no X-QUIB-Received-From line
  bool anonymous = false;       // the client was not authenticated
  bool quota_counted = false;   // the auth user's quota counted the mail
  std::string envelope_sender;  // empty: no line
};

// The "Received:" value of mail from a client: "from %s [%s] (%s) by %s; "
// and the date (RFC 822 with a numeric zone).
std::string ReceivedValue(std::string_view greeting_name, std::string_view client_address,
                          std::string_view envelope_sender, std::string_view host_name,
                          std::string_view date_rfc822);

// The file: envelope lines, then message as it stands. Control bytes in the
// envelope values become blanks, so no value can add a line.
std::string InboundMailQueueFileText(const InboundMailEnvelope& envelope,
                                     std::string_view message);

// Publishes text in QUIBIN/ under a new unique ".RFC" name, durable before
// it returns (the SMTP server answers "250" next). path gets the file's path.
bool PublishInboundMailFile(std::string_view text, std::string& path);

// What the sender reads of an outbound mail file's header block (header
// names compared without regard to case; the block as MailHeaderReader
// reads it).
struct OutboundMailHeaders {
  std::vector<std::string> envelope;  // "X-QUIBSMTP-RCPT-TO:" and "X-QUIB-RCPT-TO:"
  std::vector<std::string> listed;    // bare addresses of "To:", "Cc:", "Bcc:"
  std::string from;                   // bare address
  std::string sender;                 // bare address
  std::string subject;                // at most 249 characters
  // "X-QUIB-MM4-Route-Info: <own name>, <host[:port]>[, user[, password]]"
  std::string route_server;
  std::string route_user;
  std::string route_password;
};
OutboundMailHeaders ReadOutboundMailHeaders(std::string_view text);

// The recipients to serve: the envelope lines, else the listed ones.
const std::vector<std::string>& OutboundRecipients(const OutboundMailHeaders& headers);

// Header lines whose name begins "X-QUIB" (any case) are the relay's own
// envelope: the copy an outbound mail sends, and a message a client hands
// the SMTP server, leave them out with their continuation lines, anywhere
// in the header block as MailHeaderReader reads it (the block every later
// reader takes for the header). Folded lines ahead of the first field go
// too: written after the envelope they would continue its last line.
// Returns the message without them (the rest as it stands); *dropped
// counts the header lines left out.
std::string DropRelayHeaderLines(std::string_view message, size_t* dropped = nullptr);

}  // namespace relay
