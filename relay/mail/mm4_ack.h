// The MM4 acknowledgement the relay sends back to a peer relay that asked
// for one: the text of the QUIBACK/ file the outbound sender mails. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

enum class Mm4AckStatus { Ok, CircularRouting, Error };

struct Mm4Acknowledgement {
  // "X-QUIB-MM4-Route-Info: host,server[,user,password]" only with a server.
  std::string host_name;
  std::string server;
  std::string user_name;
  std::string password;
  std::string mms_version = "5.3.0";
  std::string received_type;  // the X-Mms-Message-Type it answers
  std::string date;           // RFC 822 date text
  std::string to;             // the peer's address ("system-user@" + it when it has no "@")
  std::string originator;     // our own address: Sender: and From:
  std::string message_id;     // without quotes; empty: no line
  std::string transaction_id;
  Mm4AckStatus status = Mm4AckStatus::Ok;
  uint32_t random_id = 0;     // of "Message-ID: %08X@host"
};

// The response type of a received type: an "MM4_..." ".REQ" type with its
// last "Q" as "S"; anything else "MM4_forward.RES".
std::string Mm4ResponseType(std::string_view received_type);

// The file text, CR LF lines ending in an empty line. Values lose CR, LF
// and other control bytes, so no value adds a header.
std::string Mm4AcknowledgementText(const Mm4Acknowledgement& ack);

}  // namespace relay
