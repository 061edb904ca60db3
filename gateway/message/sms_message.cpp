// The gateway's message value. See the header.
#include "gateway/message/sms_message.h"

namespace gw {
namespace {

std::string Text(const char* p) { return p != nullptr ? std::string(p) : std::string(); }

}  // namespace

SmsMessage SmsMessageFromArguments(const char* sender, const char* recipient, unsigned int pid,
                                   unsigned int dcs, const char* udh, const char* data,
                                   unsigned int flags, int binary,
                                   const char* receipt_message_id, const char* extra) {
  SmsMessage m;
  m.sender = Text(sender);
  m.recipient = Text(recipient);
  m.pid = static_cast<uint8_t>(pid);
  m.dcs = static_cast<uint8_t>(dcs);
  m.udh = Text(udh);
  m.data = Text(data);
  m.flags = flags;
  m.binary = binary != 0;
  m.receipt_message_id = Text(receipt_message_id);
  m.extra = Text(extra);
  return m;
}

}  // namespace gw
