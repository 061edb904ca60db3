// Delivery reports and text replies to the sender of a stored message.
//
// When a handset fetched a stored message (or opened a message delivered as
// a web link), its recipient entry turns from "Pending" to "Delivered"
// exactly once; on that transition the retrieval is counted, accounted and,
// when the sender asked for it, reported by an MM4 delivery-report mail
// file: into QUIBOUT (sent by the mail sender) when the message came from
// another relay, else into QUIBIN, where the inbound mail router turns it
// into a report for the local sender. A legacy handset's text reply goes the
// same two ways as a plain mail.
//
// Mail files are published whole under a new <8 hex>.RFC name; every value
// written into them loses its control characters, so no text from a peer
// or handset can add header lines.
#pragma once

#include <string>
#include <string_view>

#include "common/runtime/library_binding.h"

namespace relay {

// One MM4 delivery-report mail.
struct DeliveryReportMail {
  std::string report_recipient;  // the sender of the message reported on
  std::string recipient;         // the recipient of the message reported on
  std::string message_id;        // X-Mms-Message-ID; empty: no line
  std::string subject;
  std::string applic_id;         // X-Mms-Applic-ID; empty: no line
  std::string reply_applic_id;   // X-Mms-Reply-Applic-ID; empty: no line
  std::string status = "retrieved";  // "retrieved" (any case) reads as delivered
  std::string status_text;       // X-Mms-Status-Text; empty: no line
  // The route workers' report names X-Mms-Status before
  // X-Mms-MM-Status-Code; the retrieval report the other way round.
  bool status_first = false;
};

// True when a report to report_recipient about message_id leaves by mail:
// an e-mail address, the SQL store bound and knowing the id with a
// non-empty route (a message that came from another relay or a provider).
bool ReportGoesOut(std::string_view report_recipient, std::string_view message_id);
// Tests: the message id store ReportGoesOut asks instead of odrel's binding
// (null: none).
void SetReportIdStoreForTest(const common::SqlApi* sql);

// The mail text (outbound: the QUIBOUT form, else the QUIBIN form with its
// "X-QUIB-RCPT-TO:" envelope line).
std::string DeliveryReportMailText(const DeliveryReportMail& mail, bool outbound);

// Writes the report into QUIBOUT or QUIBIN (by ReportGoesOut). Nothing for
// an empty report recipient. False when nothing was written; path (may be
// null) receives the file written.
bool WriteDeliveryReportMail(const DeliveryReportMail& mail, std::string* path = nullptr);

enum class RetrievalMark {
  kMarked,            // this call made the transition
  kAlreadyDelivered,  // an earlier one did: nothing counted or reported
  kNoRecord,          // no status record or no entry for the recipient
};

// After a handset fetched message_path (a stored message, any extension)
// for recipient: the transition, the MMSRETRIEVED count, the "MMSRetrieve"
// accounting event and, when asked for, the delivery report with its
// "MMSDeliveryReport" event. sender (may be null) receives the stored sender
// (empty unless this call marked). request is the handset's request, for
// the accounting calls.
RetrievalMark MarkRetrievedAndReport(const std::string& message_path, std::string_view recipient,
                                     std::string* sender, std::string_view request);

// The two values of a web-link record that MarkDeliveredAndReport gives back.
struct DeliveredParties {
  std::string recipient;
  std::string sender;
};
// The same for the record of a message delivered as a web link (its single
// Status key); the parties are filled whenever the record exists.
RetrievalMark MarkDeliveredAndReport(const std::string& record_path, DeliveredParties* parties,
                                     std::string_view request);

// The reply of a recipient (replier, a handset number) of message_path to
// its sender: only a recipient of the message may reply, and only within
// the sender's quota and the pre-authorisation. True when the mail was
// written.
bool SendReplyToSender(const std::string& message_path, std::string_view replier,
                       std::string_view reply_text);

}  // namespace relay
