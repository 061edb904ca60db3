// The state of one DeliverMMSMessage call shared by its passes, and the
// passes to phone recipients: the stored message with its notifications,
// and the m-delivery-ind of a delivery report. Internal to the engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/queue_file_writer.h"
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
  DeliveryRequest& request;
  std::string host;  // host name of push URLs ("X" when unset)
  bool delivery_report = false;
  bool read_report = false;
  size_t counted = 0;  // TO, CC, BCC and unprefixed lines
  size_t phone = 0;
  size_t route = 0;
  // Status lines gathered for the sidecar: section, key, value.
  struct StatusLine {
    const char* section;
    std::string key;
    std::string value;
  };
  std::vector<StatusLine> status;
};

// The message's sender: the address, else the account, with "/TYPE=PLMN"
// when it holds neither "@" nor a suffix.
std::string SenderText(const DeliveryRequest& request);

// Stores the message (placed in batch and committed before any
// notification leaves) and notifies each phone recipient. False when the
// stored message could not be written durably.
bool PhonePass(DeliveryCall& call, common::QueueFileBatch& batch);
// The m-delivery-ind to each phone recipient. Always true.
bool DeliveryReportPass(DeliveryCall& call, common::QueueFileBatch& batch);
// Appends the gathered status lines to the stored message's sidecar; a
// status already there (a handset fetched first) is kept.
void AppendStatusSections(const DeliveryCall& call);
// Counters (and, once built, quota and accounting callbacks) of one
// delivered recipient.
void AccountingStep(const DeliveryCall& call);

}  // namespace relay
