// What the send cycle needs of inbound processing (gateway/inbound, which
// implements these): delivery of queued outbound messages that are meant
// for a local account instead of an SMSC, and the rejected-receipt file of
// a message that failed for good after asking for a receipt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/queue/queue_file.h"
#include "platform/file.h"

namespace gw {

// True, with the local account's name in local_user, when a queued outbound
// message for recipient (with its service type and requested local user,
// RouteToLocalUser) is to go to a local account instead of an SMSC. False
// leaves the message to the connections.
bool FindInboundSMSRoute(std::string_view recipient, std::string_view service_type,
                         std::string_view requested_user, std::string& local_user);

// Writes the message into the local account's queue (or, for "~SMSIN",
// into SMS-IN), logs it and reports it to accounting. True when written;
// false leaves the queue file for a later pass. queue_file_name is the
// name of the outbound queue file.
bool DeliverReceivedSMS(const SMSMessageRecord& record, std::string_view local_user,
                        std::string_view queue_file_name);

// Writes an SMS-IN .REC delivery receipt reporting the message of the
// claimed queue file as rejected ("stat:REJECTD") with failure_code, logs it
// and reports it to accounting (type "SMSIN"). text is the message's text or
// hexadecimal data.
void WriteRejectedReceipt(plat::File& queue_file, std::string_view queue_file_name,
                          std::string_view connection, std::string_view submit_user,
                          std::string_view sender, std::string_view recipient,
                          uint32_t failure_code, std::string_view text);

}  // namespace gw
