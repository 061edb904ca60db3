// The settings of an MM4 route and the rules by which it writes addresses:
// the sender's mail domain, the originator system, the recipient and header
// address forms of the 3GPP and Generic mail forms. The per-mail keys of
// VASP.INI ([VASP] MM7Version, MessageFormat, RequestAck,
// MMSOriginatorSystem, ExtraHeader, SenderAddress) and [QUIB] SystemUser1
// are read for each batch (ReadMm4Settings); the rest come from the
// worker's loaded VaspRouteConfig. The address rules are pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relay/routes/route_types.h"

namespace relay {

// The most of a route's SenderAddress that is used.
inline constexpr size_t kMaxMm4RouteSender = 149;

struct Mm4Settings {
  // Per batch from VASP.INI.
  std::string mm7_version = "5.3.0";  // X-Mms-3GPP-MMS-Version
  bool generic = false;               // MessageFormat=Generic: no MM4 headers, mail domains
  bool request_ack = false;
  std::string originator_system;  // MMSOriginatorSystem
  std::string extra_header;       // CR and LF already unescaped
  std::string route_sender;       // SenderAddress, at most kMaxMm4RouteSender
  // From the loaded route configuration.
  std::string domain;  // holding "@": a mailbox that replaces every recipient
  bool force_sender_address = false;
  bool embed_sender_address = false;
  bool support_cc = true;
  bool force_bcc = false;
  bool use_keep_alive = true;
  size_t max_recips = 1;
  // Of the relay.
  std::string system_user;   // [QUIB] SystemUser1
  std::string host_name;     // [QUIB] HostName
  bool enable_read_receipt = true;
  bool quoted_printable_ok = true;                // [QUIB] MM4QuotedPrintableOK
  // The mail domain of the message's sender: the first [DomainMapping]
  // entry matching it, else [QUIB] DomainName (Mm4SenderDomain).
  std::string sender_domain;
};

// Reads the per-batch keys and the relay's settings for a message from
// sender (the queued SenderAddress).
Mm4Settings ReadMm4Settings(const VaspRouteConfig& config, std::string_view sender);

// The value of the first [DomainMapping] entry (pattern=domain) whose
// pattern matches the sender up to its first "/"; else DomainName.
std::string Mm4SenderDomain(const std::vector<std::pair<std::string, std::string>>& mapping,
                            std::string_view sender);

// MMSOriginatorSystem, else SystemUser1, else "system-user"; "@" and the
// sender's domain appended when it holds no "@".
std::string Mm4OriginatorSystem(const Mm4Settings& s);

// The envelope address of a recipient (held without "/TYPE="): Domain when
// it is a mailbox; an address with "@" unchanged; otherwise (Generic) cut
// at "/TYPE=" or (3GPP) given "/TYPE=PLMN", then "@" and Domain, or the
// sender's domain when Domain is empty. In the Generic form the header
// addresses follow the same rule.
std::string Mm4RecipientAddress(const Mm4Settings& s, std::string_view address);

// A recipient in a header line: Generic as Mm4RecipientAddress; 3GPP:
// Domain when it is a mailbox, else "/TYPE=PLMN" appended to an address
// that has neither "@" nor "/TYPE=", without a domain.
std::string Mm4HeaderAddress(const Mm4Settings& s, std::string_view address);

// The sender as the header lines write it: in the Generic form a sender
// without "@" is cut at "/TYPE=" and given "@" and its domain; in the 3GPP
// form unchanged.
std::string Mm4HeaderSender(const Mm4Settings& s, std::string_view sender);

// An address with "@" and the sender's domain appended when it has no "@"
// (MAIL FROM, and the 3GPP Sender line).
std::string Mm4WithDomain(const Mm4Settings& s, std::string_view address);

// True when address is a Mailbox that an SMTP server must take in MAIL FROM
// and RCPT TO: a dot-string or quoted local part of at most 64 octets, "@",
// and a domain name or address literal; at most 254 octets in all.
bool IsSmtpMailbox(std::string_view address);

// MAIL FROM's address for a mail from sender (the Sender of a forward, the
// originator system of a report): sender with the sender's domain
// (Mm4WithDomain) when that is a valid mailbox; else the originator system
// (a provider's account name, "VASP:shop", or a sender with blanks or
// 8-bit bytes is no mailbox: the relay answers for the mail then); else,
// when that is no mailbox either, empty (the null reverse-path).
std::string Mm4ReversePath(const Mm4Settings& s, std::string_view sender);

// Text from the queued message or its entry as it may enter a header line
// or an SMTP command: cut at its first control character.
std::string Mm4LineValue(std::string_view text);

}  // namespace relay
