// Received WAP push messages addressed to the MMS notification port 2948:
// an MMS notification (m-notification-ind) becomes an MMS notification
// queue entry <8 hex>.Q in the receiving connection's directory
// MMSINQ/<connection>/ under the private data directory, which the MMS
// notification retrieval thread of that connection reads, extends with its
// retry keys and deletes. Each notification is queued once per connection
// and Content-Location (pradlo's notification store), and the connection's
// retrieval thread is started. MMS delivery and read reports are routed at
// once (mms_routing.h); one that can never take its routing (a report to an
// e-mail address) is set aside rather than tried again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/wap_push.h"
#include "gateway/message/queue_file.h"

namespace gw {

enum class WapPushResult {
  Complete,    // queued, or a duplicate: the inbound file is done
  Incomplete,  // the queue entry could not be written: try the file again
  Unroutable,  // a report that can never take the connection's routing
               // (logged): the file is set aside as .BAD, once
  NotHandled,  // not an MMS notification this gateway takes up (logged):
               // the message goes on to 2-way processing
};

// Handles the push in message.Data (hexadecimal: transaction id, PDU type
// 6, a uintvar headers length, the headers beginning with the content type,
// then the body). Logs under "ThreadProcessInboundSMS".
WapPushResult HandleWapPush(const SmsMessage& message);

// What a WAP push PDU carries (common::DecodeWapPush reads it).
using common::WapPush;
// False with a log line when the PDU is not a push or is cut short.
bool DecodeWapPush(const std::vector<uint8_t>& pdu, WapPush& out);

// Octets of hexadecimal text: pairs up to the first that is not one, at
// most max octets.
std::vector<uint8_t> HexToBytes(std::string_view hex, size_t max);
// Upper-case hexadecimal, two digits an octet.
std::string BytesToHex(std::span<const uint8_t> bytes);

// <private data>/MMSINQ/<connection>/ (":", "/", "\", "*", "?" and the like
// in the name made "-"), created when missing; MMSINQ/ itself when the
// connection is empty or its directory cannot be made.
std::string GetMMSInQueueDirectory(std::string_view connection);

}  // namespace gw
