// MM4 acknowledgements; see mm4_ack.h.
#include "relay/mail/mm4_ack.h"

#include <cstdio>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"

namespace relay {

std::string Mm4ResponseType(std::string_view type) {
  // The size check (more than 8) leaves at least one byte between "MM4_" and ".REQ".
  if (type.size() > 8 && common::StartsWithNoCase(type, "MM4_") &&
      common::EqualsNoCase(type.substr(type.size() - 4), ".REQ")) {
    std::string out = common::WithoutControlChars(type);
    // The suffix keeps its case: "MM4_forward.REQ" becomes "MM4_forward.RES" and
    // "mm4_read_reply_report.req" becomes "...res". The last byte is never a control byte, so
    // stripping control bytes leaves it in place.
    out.back() = out.back() == 'q' ? 's' : 'S';
    return out;
  }
  return "MM4_forward.RES";
}

std::string Mm4AcknowledgementText(const Mm4Acknowledgement& ack) {
  std::string text;
  if (!ack.server.empty()) {
    text += "X-QUIB-MM4-Route-Info: " + common::WithoutControlChars(ack.host_name) + "," + common::WithoutControlChars(ack.server);
    if (!ack.user_name.empty()) text += "," + common::WithoutControlChars(ack.user_name) + "," + common::WithoutControlChars(ack.password);
    text += "\r\n";
  }
  // An empty version falls back to "5.3.0".
  text += "X-Mms-3GPP-MMS-Version: " + common::WithoutControlChars(ack.mms_version.empty() ? "5.3.0" : ack.mms_version) + "\r\n";
  text += "X-Mms-Message-Type: " + Mm4ResponseType(ack.received_type) + "\r\n";
  text += "Date: " + common::WithoutControlChars(ack.date) + "\r\n";
  const std::string to = common::WithoutControlChars(ack.to);
  text += "To: " + (to.find('@') == std::string::npos ? "system-user@" + to : to) + "\r\n";
  text += "Sender: " + common::WithoutControlChars(ack.originator) + "\r\n";
  text += "From: " + common::WithoutControlChars(ack.originator) + "\r\n";
  if (!ack.message_id.empty()) text += "X-Mms-Message-ID: \"" + common::WithoutControlChars(ack.message_id) + "\"\r\n";
  if (!ack.transaction_id.empty()) text += "X-Mms-Transaction-ID: \"" + common::WithoutControlChars(ack.transaction_id) + "\"\r\n";
  if (ack.status == Mm4AckStatus::Ok) {
    text += "X-Mms-Request-Status-Code: Ok\r\n";
  } else {
    text += "X-Mms-Request-Status-Code: Error-unspecified\r\n";
    // Every status other than Ok and CircularRouting gets the generic text.
    text += ack.status == Mm4AckStatus::CircularRouting
                ? "X-Mms-Status-Text: Recipient is not local, circular routing\r\n"
                : "X-Mms-Status-Text: Unknown error occurred processing message\r\n";
  }
  char id[16];
  // A uint32_t takes at most 8 hexadecimal digits plus a NUL, so it fits in 16 bytes. For example,
  // 0x1A2B gives "00001A2B".
  std::snprintf(id, sizeof id, "%08X", ack.random_id);
  text += "Subject: MM4 Acknowledgement\r\nMessage-ID: " + std::string(id) + "@" + common::WithoutControlChars(ack.host_name) + "\r\n\r\n";
  return text;
}

}  // namespace relay
