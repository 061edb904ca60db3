// MM4 acknowledgements; see mm4_ack.h.
#include "relay/mail/mm4_ack.h"

#include <cstdio>

#include "common/strings.h"

namespace relay {
namespace {

std::string Line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
  }
  return out;
}

}  // namespace

std::string Mm4ResponseType(std::string_view type) {
  if (type.size() > 8 && common::StartsWithNoCase(type, "MM4_") &&
      common::EqualsNoCase(type.substr(type.size() - 4), ".REQ")) {
    std::string out = Line(type);
    out.back() = out.back() == 'q' ? 's' : 'S';
    return out;
  }
  return "MM4_forward.RES";
}

std::string Mm4AcknowledgementText(const Mm4Acknowledgement& ack) {
  std::string text;
  if (!ack.server.empty()) {
    text += "X-QUIB-MM4-Route-Info: " + Line(ack.host_name) + "," + Line(ack.server);
    if (!ack.user_name.empty()) text += "," + Line(ack.user_name) + "," + Line(ack.password);
    text += "\r\n";
  }
  text += "X-Mms-3GPP-MMS-Version: " + Line(ack.mms_version.empty() ? "5.3.0" : ack.mms_version) + "\r\n";
  text += "X-Mms-Message-Type: " + Mm4ResponseType(ack.received_type) + "\r\n";
  text += "Date: " + Line(ack.date) + "\r\n";
  const std::string to = Line(ack.to);
  text += "To: " + (to.find('@') == std::string::npos ? "system-user@" + to : to) + "\r\n";
  text += "Sender: " + Line(ack.originator) + "\r\n";
  text += "From: " + Line(ack.originator) + "\r\n";
  if (!ack.message_id.empty()) text += "X-Mms-Message-ID: \"" + Line(ack.message_id) + "\"\r\n";
  if (!ack.transaction_id.empty()) text += "X-Mms-Transaction-ID: \"" + Line(ack.transaction_id) + "\"\r\n";
  if (ack.status == Mm4AckStatus::Ok) {
    text += "X-Mms-Request-Status-Code: Ok\r\n";
  } else {
    text += "X-Mms-Request-Status-Code: Error-unspecified\r\n";
    text += ack.status == Mm4AckStatus::CircularRouting
                ? "X-Mms-Status-Text: Recipient is not local, circular routing\r\n"
                : "X-Mms-Status-Text: Unknown error occurred processing message\r\n";
  }
  char id[16];
  std::snprintf(id, sizeof id, "%08X", ack.random_id);
  text += "Subject: MM4 Acknowledgement\r\nMessage-ID: " + std::string(id) + "@" + Line(ack.host_name) + "\r\n\r\n";
  return text;
}

}  // namespace relay
