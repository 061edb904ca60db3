// The state of one DeliverMMSMessage call shared by its passes, and the
// passes to phone recipients: the stored message with its notifications,
// and the m-delivery-ind of a delivery report. Internal to the engine.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/queue/queue_file_writer.h"
#include "common/runtime/library_binding.h"
#include "libs/pradlo/ini_text.h"
#include "relay/delivery/deliver.h"
#include "relay/mms/addresses.h"
#include "relay/routing/numbering.h"

namespace relay {

enum class RecipientKind { kNone, kTo, kCc, kBcc, kDisplayTo, kDisplayCc };

// One recipient line taken apart.
struct ParsedLine {
  RecipientKind kind = RecipientKind::kNone;
  std::string address;    // after the prefix and blanks, suffix included
  std::string bare;       // the address without "/TYPE=..."
  std::string type_text;  // "/TYPE=..." as written, or ""
  bool has_type = false;
};
ParsedLine ParseRecipientLine(std::string_view line);

struct DeliveryCall {
  explicit DeliveryCall(DeliveryRequest& r) : request(r) {}
  DeliveryRequest& request;
  std::string host;  // host name of push URLs ("X" when unset)
  bool delivery_report = false;
  bool read_report = false;
  size_t counted = 0;  // TO, CC, BCC and unprefixed lines
  size_t phone = 0;
  size_t route = 0;
  size_t email = 0;
  bool url_only = false;  // MMWAPURLOnly: push-only pages written, no push sent
  std::string page_template;  // the first page template a WAPP/SMSP line named
  // Status lines of passes after the phone pass (push-only recipients),
  // appended to the sidecar at the end: section, key, value. The phone
  // pass writes its own with the sidecar.
  struct StatusLine {
    const char* section;
    std::string key;
    std::string value;
  };
  std::vector<StatusLine> status;
  bool recorded = false;  // the phone pass wrote the message's status record
  bool write_failed = false;  // a pass could not write or commit a file of the message
  // The message id's journal note (LocalIdNote), committed with the files;
  // empty when the id is durable without one.
  std::string id_note;
  bool id_note_journaled = false;  // the files' commit carried it
};

// The message's sender: the address, else the account, with "/TYPE=PLMN"
// when it holds neither "@" nor a suffix.
std::string SenderText(const DeliveryRequest& request);
// address with "/TYPE=PLMN" appended when it is not empty and holds neither
// "@" nor a suffix.
std::string WithPlmnType(std::string address);

// Local numbering: [QUIB] MSISDNHeaderConvertToLocalNumber is on, a
// default country code is set, and the sender account and every recipient
// (TO, CC, BCC and unprefixed lines, each "/TYPE=PLMN") are numbers of that
// country. Handsets are then shown every such number in national form.
bool LocalNumbering(const DeliveryRequest& request);
// number in national form (unchanged when not of the home country), logged
// as "Converted <what> to local number <result>" when it changed.
std::string LocalNumberText(std::string_view number, const char* what);
// SenderText as handsets are shown it: under local numbering the sender
// account in national form.
std::string HandsetSenderText(const DeliveryRequest& request, bool local);

// The [Message] record of an ordinary message, with the status lines
// after it: sender, subject (or the operator's phrase), message id, the
// application ids and the delivery-report flag of its PDU.
std::string MessageRecordOf(const DeliveryRequest& request, const std::vector<pradlo::IniEntry>& status);

// The push (upper-case hex) of a notification with its Content-Location
// (url), within what one IP notification datagram carries: a long subject
// is shortened to fit (NotificationWithLocation), so that no road, UDP,
// SMS segments or a push proxy gateway job, cuts off the fetch address.
std::string NotificationPushHex(std::span<const uint8_t> notification, std::string_view url,
                                uint8_t transaction_id);

// Stores the message and its sidecar ([Message] and the phone recipients'
// status sections; placed in batch and committed before any notification
// leaves) and notifies each phone recipient. False when the stored message
// could not be written durably.
bool PhonePass(DeliveryCall& call, common::QueueFileBatch& batch);
// The m-delivery-ind to each phone recipient. Always true.
bool DeliveryReportPass(DeliveryCall& call, common::QueueFileBatch& batch);
// Appends the gathered status lines to the stored message's sidecar; a
// status already there (a handset fetched first) is kept.
void AppendStatusSections(const DeliveryCall& call);
// The accounting step of one delivered recipient: the traffic counters
// (MMSIN-USER or MMSIN-VASP, and MMSOUT-QUIB), then ChargeRecipient.
void AccountingStep(const DeliveryCall& call, std::string_view recipient,
                    std::string_view message_id);
// The charge of one delivered recipient, in the caller's thread: an "SMS:"
// account (not from e-mail) as an SMS account (account log, "SMSSend"
// event, one credit unit, one quota count); else the sender's MMS quota and
// the MMS event (the recipient's quota and "MMSEMail" for a message from
// e-mail); nothing for an empty or "localsystem-" sender. The event is
// "MMSDeliveryReport", "MMSReadReport" or "MMSSend" by the call; vasp is
// the route text of a route recipient.
void ChargeRecipient(const DeliveryCall& call, std::string_view recipient,
                     std::string_view message_id, std::string_view vasp,
                     std::string_view file_name);

// Tests only: the message-id store the engine asks instead of odrel's
// (null: none, as when the library is absent).
void SetMessageIdStoreForTest(const common::SqlApi* sql);

}  // namespace relay
