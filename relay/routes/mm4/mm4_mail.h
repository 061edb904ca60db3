// The MM4 mails of an outbound route: an MM4_forward.REQ for a queued
// message (its MM4 header fields taken from the binary MMS header, its
// content converted to MIME), and an MM4_delivery_report.REQ or
// MM4_read_reply_report.REQ for a queued m-delivery-ind or read report.
// Each composer gives the mail text and its envelope. Pure but for the
// relay-wide flag EmbedSenderAddress sets; every value taken from the queued
// PDU or its entry is cut at its first control character before it enters
// a header line or an SMTP command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "relay/routes/mm4/mm4_settings.h"
#include "relay/routes/route_types.h"

namespace relay {

// What a mail is made from besides the message and the settings.
struct Mm4Sources {
  std::string date;                    // the Date value (FormatRfc822Date)
  std::function<uint32_t()> next_id;   // report ids and MIME boundaries (NextRandomId)
};

struct Mm4Mail {
  std::string text;         // the header, the empty line and the body, lines ended CR LF
  size_t header_block = 0;  // the length of the leading header lines, before the content's own
  std::string mail_from;    // MAIL FROM's address (empty: the null sender)
  std::vector<std::string> rcpt_to;
  RouteBatch sent;          // the recipients the mail serves
};

// A forward of the batch. Also sets message.subject and the application ids
// (for the "Rejected" reports of a refusal). False when the content cannot
// be converted (no Content-Type field, or a corrupt body).
bool ComposeMm4Forward(const Mm4Settings& s, RouteMessage& message, const RouteBatch& batch,
                       const Mm4Sources& sources, Mm4Mail& out);

// A delivery report (message type 0x86) or a read report (0x87, 0x88) for
// the batch's first recipient.
void ComposeMm4Report(const Mm4Settings& s, const RouteMessage& message, const RouteBatch& batch,
                      const Mm4Sources& sources, Mm4Mail& out);

// "Subject: " and the subject: as it stands when it is printable ASCII
// (ESC allowed), else as one UTF-8 encoded word. No line end.
std::string Mm4SubjectLine(const std::string& subject);

}  // namespace relay
