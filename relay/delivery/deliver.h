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
#include <string_view>
#include <vector>

#include "common/queue/queue_file_writer.h"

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
  std::string request_data;  // the request's header block: the accounting callbacks read extra headers
                             // from it after the message's own (AccountingHeaderText); empty: none
  // Set by the engine with a result of 0 when the MMS user store could not
  // be read for something the message needs: nothing was written, and the
  // message is to be tried again later (a temporary failure to its sender).
  bool store_failed = false;
  // Set by the engine with a result of 0 when a file of the message could
  // not be written or made durable (a full or failing disk): the message is
  // refused for now, and its sender is to try again later.
  bool write_failed = false;
  // The intake counted the message against the sending account's message
  // quota as it took it on (SenderCountedRecipients messages; for a
  // provider with its credit): the passes do not count it again. An intake
  // that sets it takes the count back when the engine answers 0.
  bool sender_counted = false;
};

// How many messages a submission of these recipient lines counts against
// its sender's quota, as the passes count them: one a recipient, not the
// display-only lines (D-TO, D-CC) nor, with NoChargeMMSToEMail, an e-mail
// address.
uint32_t SenderCountedRecipients(const std::vector<std::string>& lines);

// How a delivery with its sender counted at the intake ended.
enum class CountedDelivery {
  kDelivered,     // deliver answered 1; the count stands, durable with the files
  kOverQuota,     // the count no longer fit: nothing delivered nor counted
  kNotDelivered,  // deliver answered 0: the count was taken back
};
using DeliverFunction = int (*)(DeliveryRequest& request, std::string* error_text);
// Takes a message on with its sender counted: SenderCountedRecipients of
// its lines against request.sender_account (CheckMmsMessageQuota: an MMS
// user's quota, a provider's quota and credit), check and count in one
// step under the counter's lock, so that submissions that passed their
// checks together cannot all pass the limit; then deliver with
// sender_counted set. A request without a sender account (the local
// system) is delivered uncounted. reason (may be null) receives the
// refusal text of kOverQuota, else deliver's error text. The caller holds
// no common::ChargeFlushes scope of its own around it.
CountedDelivery DeliverCountingSender(DeliveryRequest& request, DeliverFunction deliver,
                                      std::string* reason);

// 1 when the delivery passes ran (also for the inbound-directory hand-off),
// even when single queue or page files could not be written or the gateway
// refused an SMS text recipient's text (that recipient is logged FAILED in
// the transaction log), as long as any recipient was handed on; 0 when
// none was, when the
// message type is missing or invalid, a recipient was refused, no
// deliverable recipient was found, or the stored message or an outbound
// mail file could not be created, or the user store failed
// (request.store_failed). error_text (may be null) is emptied at entry and
// receives the reason of a refusal.
int DeliverMMSMessage(DeliveryRequest& request, std::string* error_text);

// ---- The message ids' journal notes ----------------------------------------
// With the queue journal (common/queue/journal.h) a message's id is committed to
// the SQL store without a flush of its own and written as a note on the
// journal's root + kLocalIdNote with the message's files. The gateway's
// notes have another name.
inline constexpr char kLocalIdNote[] = "ODREL.MMSLOCALID";
// The note's payload: the id, its first sender and the application
// provider's account ("": none).
std::string LocalIdNote(std::string_view message_id, std::string_view sender,
                        std::string_view account);
// The journal's replay (given to StartQueueJournal): a note on a path that
// ends in "/" + kLocalIdNote is stored again with the store's flush; any
// other note, or a payload that is not three texts, is ignored.
void ReplayLocalIdNote(const std::string& path, std::string_view payload);

// ---- Hooks relay/app sets at start ----------------------------------------
// Unset, the recipients that need them are refused at the verdict with
// "Unsupported Recipient: %s" and a log line naming the missing pass, and
// nothing is written. Set once by main before any thread calls the engine;
// read by any thread.

// The web views of a message for handsets without MMS: one page pair (WML
// and XHTML, with the ".HDR" header file and the part files beside them)
// per SMS text recipient, or one per message for its push-only recipients.
enum class WebPageKind {
  kSmsTextView,   // under the MMS-to-SMS data directory, reached by number and code
  kPushOnlyPage,  // under the message's store id in the data directory
};
struct WebPageJob {
  WebPageKind kind = WebPageKind::kPushOnlyPage;
  const DeliveryRequest* request = nullptr;  // sender texts, pdu, store_id, extra_args
  // The page files' path without extension: SMS text view: the view's
  // directory and name; push-only page: the data directory and store id.
  std::string base_path;
  std::string recipient;       // SMS text view: the recipient's address
  uint32_t view_code = 0;      // SMS text view: the four-digit code of its links
  std::string page_extension;  // push-only page: the WML page's extension (".WML")
  std::string template_name;   // push-only page: the template the recipients named, or ""
};
// Writes the pages; false when they could not be written (the SMS or push
// still goes out with its link). Runs on the engine's caller's thread.
using WebPageWriter = bool (*)(const WebPageJob& job);
void SetWebPageWriter(WebPageWriter writer);
WebPageWriter GetWebPageWriter();

// The e-mail pass: writes the one outbound mail file of the message for its
// e-mail recipients (lines of request.recipients holding "@" and no
// "/TYPE="; D-TO/D-CC lines give the To and Cc headers with the others),
// placed through batch so the engine's one commit covers it. False when the
// file could not be written: the engine then answers 0. Never called for
// delivery or read reports.
using EmailPass = bool (*)(const DeliveryRequest& request, common::QueueFileBatch& batch);
void SetEmailPass(EmailPass pass);
EmailPass GetEmailPass();

}  // namespace relay
