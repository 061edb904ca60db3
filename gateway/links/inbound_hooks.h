// How the links hand over what they receive, and what the send cycle asks of
// inbound processing, without depending on it: inbound processing lies above
// the links. main registers inbound's entry points here at start, before any
// connection thread runs (tests register their own). Until then every call
// fails as a store failure would: nothing is taken over, found or written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/message/queue_file.h"
#include "gateway/message/sms_message.h"
#include "platform/file.h"

namespace gw {

struct InboundHooks {
  // Takes over one received message or receipt (inbound.h:
  // ProcessInboundSMS, with the same arguments and result).
  bool (*process_received)(std::string_view connection, SmsMessage& message) = nullptr;
  // The local account an outbound message goes to (FindInboundSMSRoute).
  bool (*find_local_route)(std::string_view recipient, std::string_view service_type,
                           std::string_view candidate, std::string& user) = nullptr;
  // Writes a loaded message for a local account (DeliverReceivedSMS).
  bool (*deliver_to_local)(const SmsMessage& message, std::string_view user,
                           std::string_view source_path) = nullptr;
  // The failure receipt of a message that failed for good (WriteRejectedReceipt).
  bool (*write_rejected_receipt)(plat::File& queue_file, std::string_view queue_path,
                                 std::string_view connection, std::string_view submit_user,
                                 std::string_view original_sender,
                                 std::string_view original_recipient, uint32_t error_code,
                                 std::string_view text) = nullptr;
  // Starts the retrieval of the MMS announced to a connection, unless it
  // runs (StartInboundMMSThread); unregistered: nothing.
  void (*start_mms_retrieval)(const std::string& connection) = nullptr;
};

// Replaces the registered hooks (null members keep theirs); call before the connection threads start.
void SetInboundHooks(const InboundHooks& hooks);
// The registered hooks (never null: unregistered ones fail).
const InboundHooks& Inbound();

}  // namespace gw
