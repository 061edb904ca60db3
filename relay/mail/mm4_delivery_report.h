// The MM4 delivery report that tells a message's sender what became of it
// (the route workers' final failures, the hourly non-delivery notices): a
// mail file <program data>/QUIBIN/<8 hex>.RFC, which the inbound mail router
// turns into a report for a local sender, or QUIBOUT/<8 hex>.RFC when the
// message came from another relay (the outbound mail sender sends it there).
// Published whole under a fresh name (PublishUniqueFile): a scanner never
// sees half a report.
#pragma once

#include <string>
#include <string_view>

namespace relay {

struct MM4DeliveryReport {
  std::string report_recipient;  // the sender of the message reported on
  std::string recipient;         // the recipient of the message reported on
  std::string message_id;        // may be empty
  std::string subject;
  std::string reply_applic_id;   // the message's reply-application id, may be empty
  std::string applic_id;         // the message's application id, may be empty
  std::string status;            // "Retrieved", "Rejected", "Expired" ...
  std::string status_text;       // may be empty
};

// The file's text. remote: the QUIBOUT form (no envelope line, To as
// given); otherwise the QUIBIN form with "X-QUIB-RCPT-TO:" and the domain
// added to a To that is not a route address. Control characters of every
// value become blanks, so a peer's status text cannot add header lines.
std::string FormatMM4DeliveryReport(const MM4DeliveryReport& report, bool remote);

// Writes the report; nothing for an empty report recipient. Remote when the
// report recipient holds "@", odrel is bound and knows the message id as one
// that came from another relay (sqlMMSLocalIDGet with a non-empty route).
// True with the file's path when written.
bool CreateMM4DeliveryReport(const MM4DeliveryReport& report, std::string* path = nullptr);

}  // namespace relay
