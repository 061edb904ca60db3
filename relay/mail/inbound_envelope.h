// The header pass of the inbound mail router: what one mail of QUIBIN/
// asks for (its recipients by class, sender, ids, kind and MM4 fields),
// read from its header block. Pure over the mail text; the router acts on
// the result.
//
// "X-QUIB-..." lines are the envelope our SMTP server and our own report
// writers put into the file; the SMTP server drops such lines from clients
// in the whole header block as MailHeaderReader reads it, the block read
// here, so they are read wherever they stand in it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace relay {

inline constexpr size_t kMaxMailRecipients = 1000000;

enum class InboundMailKind { Message, DeliveryReport, ReadReport, ForwardAck, OtherAck };

// What one mail asks of the router (the SMTP server's InboundMailEnvelope
// is the envelope lines alone).
struct RouterEnvelope {
  std::vector<std::string> mms_recipients;      // "address/TYPE=..."
  std::vector<std::string> sms_recipients;      // numbers, "SMS:" removed
  std::vector<std::string> mailbox_recipients;  // accounts, "LOCALEMAIL:" removed
  std::vector<std::string> remote_recipients;   // addresses, "REMOTEEMAIL:" removed
  bool addressed_to_system = false;
  std::string from;             // first address of From:, a local number without its domain
  std::string sender;           // first address of Sender:
  std::string envelope_sender;  // first address of X-QUIB-ENV-MAIL-FROM:
  std::string subject;          // decoded, at most 49 bytes
  std::string auth_user;        // an SMS account (X-QUIB-Auth-User: without "VASP:")
  std::string vasp_account;     // a provider account (X-QUIB-Auth-User: "VASP:" + name)
  std::string client_address;
  bool anonymous = false;       // X-QUIB-Anonymous: the SMTP client was not authenticated
  bool quota_counted = false;   // X-QUIB-Quota-Counted: the auth user's quota counted the mail
  std::string sender_override;
  std::string message_id;       // quotes and angle brackets removed
  std::string transaction_id;
  std::string references;
  std::string status;
  std::string read_status;
  std::string request_status;
  std::string originator_system;
  std::string message_type;
  bool ack_requested = false;
  bool delivery_report_requested = false;
  bool read_reply_requested = false;
  bool disposition_notice = false;
  std::string applic_id, reply_applic_id, aux_applic_info;
  InboundMailKind kind = InboundMailKind::Message;
  size_t body_offset = 0;  // where the body begins (after the empty line)
  // (address, display name) pairs of To:, Cc:, Bcc: that name someone, for
  // the name index of the auth user.
  std::vector<std::pair<std::string, std::string>> names_seen;
};

struct EnvelopeSettings {
  std::vector<std::string> system_users;  // besides "system-user"
  std::string domain_name;
  std::string host_name;
};

// The header block of mail (as MailHeaderReader reads it) read into an
// envelope. Each recipient value may list several addresses; every one is
// taken. Lists stop growing at kMaxMailRecipients.
RouterEnvelope ParseInboundMail(std::string_view mail, const EnvelopeSettings& settings);

// The kind a message type names (see InboundMailKind).
InboundMailKind KindOfMessageType(std::string_view type);

// The addresses of a header value in order: "Name <a@b>", "a@b (Name)",
// quoted names with commas, groups' plain members. Each entry is the
// mailbox text as written (for the display name) and its bare address.
std::vector<std::pair<std::string, std::string>> SplitAddressList(std::string_view value);

// The header lines of a mail as written (continuation lines each their own
// entry), up to the empty line that ends the block.
std::vector<std::string_view> HeaderLines(std::string_view mail);

}  // namespace relay
