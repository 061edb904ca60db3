// The relay's one entry point for delivering an accepted MMS: every intake
// (MM1 from handsets, the MM7 server, mail and MM4, the relay's own
// resubmissions) ends here with one request value.
//
// Runs on the caller's thread; any number of calls may run at once. It
// blocks on files, on the accounting and routing servers (20 s each) and on
// one group commit: it returns only after that commit covered every file it
// placed, so a caller that answers "accepted" after a result of 1 answers
// for a durable message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace relay {

struct DeliveryRequest {
  // Recipient lines ("TO: ", "CC: ", "BCC: ", "D-TO: ", "D-CC: " or none,
  // then the address with an optional "/TYPE=" class). The engine may
  // replace a line or blank it (""); a blank line is skipped by every pass.
  std::vector<std::string> recipients;
  std::string sender_account;  // "VASP:<name>", "SMS:<name>", "localsystem-<word>", a user, or ""
  std::string sender_address;  // may carry "/TYPE=..."; may be empty
  std::string sender_name;     // the submitting account's display name, or ""
  std::string origin_text;     // client address in dotted form, or "IMSI=<identity>"
  std::string submitter_text;  // written as SubmittedBy= into SMS queue files
  uint32_t message_number = 0;  // the message's random number: names its files
  std::string store_id;         // "yyyymmdd/hh/XXXXXXXX"
  std::string message_id;       // X-Mms-Message-ID, or the id reported on; may be empty
  bool from_email = false;      // came in by SMTP as e-mail
  std::vector<uint8_t> pdu;     // the encoded MMS
  std::vector<std::string> extra_args;  // "name=value" each
  std::string sms_sender;    // Sender= of SMS queue files; empty: none
  std::string request_data;  // the raw request for the accounting callback; empty: none
};

// 1 when the delivery passes ran (also for the inbound-directory hand-off),
// even when single queue or page files could not be written; 0 when the
// message type is missing or invalid, a recipient was refused, no
// deliverable recipient was found, or the stored message or an outbound
// mail file could not be created. error_text (may be null) is emptied at
// entry and receives the reason of a refusal.
int DeliverMMSMessage(DeliveryRequest& request, std::string* error_text);

}  // namespace relay
