// Operator alert mails: the mail file both programs drop into the relay's
// outbound mail queue QUIBOUT (the relay's mail sender delivers it). This is
// the text of the file only; naming and publishing it is the caller's.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Alert kinds; also the event kinds of the event log.
constexpr int kAlertInformation = 0;
constexpr int kAlertError = 1;
constexpr int kAlertWarning = 2;

// The word in the subject: "Information", "ERROR", "Warning", else "Unknown".
const char* AlertKindName(int kind);

// The sender when none is configured: "zintsms@" and the relay's domain name,
// else its host name, else "zintsms". configured wins when not empty.
std::string AlertSenderAddress(std::string_view configured, std::string_view domain,
                               std::string_view host);

struct AlertMail {
  std::string recipients;   // "To:" and the envelope line X-QUIB-RCPT-TO:
  std::string sender;       // "From:"
  std::string date_rfc822;  // "Date:"
  int kind = kAlertInformation;
  std::string text;         // the body
  std::string local_date;   // last line: "<date> @ <time>"
  std::string local_time;
};

// The whole file, CR LF lines:
//   To:, X-QUIB-RCPT-TO:, Date:, From:, "Subject:  ZintSMS Alert - <kind>",
//   an empty line, the text, and "<local date> @ <local time>".
// CR, LF and NUL in header values are dropped so no value can add a header;
// line ends in the text become CR LF.
std::string FormatAlertMail(const AlertMail& mail);

}  // namespace common
