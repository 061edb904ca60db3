// Operator alert mails: the text of an alert mail file for QUIBOUT.
#include "common/files/alert_mail.h"

namespace common {
namespace {

// A header value on one line.
std::string HeaderValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') continue;
    out += c;
  }
  return out;
}

// Body text with every line end as CR LF (a bare CR or LF included).
std::string BodyText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else if (c != '\0') {
      out += c;
    }
  }
  return out;
}

}  // namespace

const char* AlertKindName(int kind) {
  switch (kind) {
    case kAlertInformation: return "Information";
    case kAlertError: return "ERROR";
    case kAlertWarning: return "Warning";
    default: return "Unknown";
  }
}

std::string AlertSenderAddress(std::string_view configured, std::string_view domain,
                               std::string_view host) {
  if (!configured.empty()) return std::string(configured);
  std::string out = "zintsms@";
  if (!domain.empty()) {
    out += domain;
  } else if (!host.empty()) {
    out += host;
  } else {
    out += "zintsms";
  }
  return out;
}

std::string FormatAlertMail(const AlertMail& mail) {
  std::string recipients = HeaderValue(mail.recipients);
  std::string out;
  out += "To: " + recipients + "\r\n";
  out += "X-QUIB-RCPT-TO: " + recipients + "\r\n";
  out += "Date: " + HeaderValue(mail.date_rfc822) + "\r\n";
  out += "From: " + HeaderValue(mail.sender) + "\r\n";
  out += "Subject:  ZintSMS Alert - ";
  out += AlertKindName(mail.kind);
  out += "\r\n\r\n";
  out += BodyText(mail.text) + "\r\n";
  out += HeaderValue(mail.local_date) + " @ " + HeaderValue(mail.local_time) + "\r\n";
  return out;
}

}  // namespace common
