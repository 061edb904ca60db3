// The gateway's message value. See the header.
#include "gateway/message/sms_message.h"

namespace gw {
namespace {

// A null pointer becomes an empty string; building a std::string from null is undefined.
std::string Text(const char* p) { return p != nullptr ? std::string(p) : std::string(); }

}  // namespace

SmsMessage SmsMessageFromArguments(const char* sender, const char* recipient, unsigned int pid,
                                   unsigned int dcs, const char* udh, const char* data,
                                   unsigned int flags, int binary,
                                   const char* receipt_message_id, const char* extra) {
  SmsMessage m;
  m.Sender = Text(sender);
  m.PhoneNumber = Text(recipient);
  // The casts keep the low 8 bits, so 0x1F5 becomes 0xF5.
  m.PID = static_cast<uint8_t>(pid);
  m.DCS = static_cast<uint8_t>(dcs);
  m.UDH = Text(udh);
  m.Data = Text(data);
  m.MessageFlags = flags;
  // Any nonzero binary reads as true; fields not set here keep their defaults.
  m.Binary = binary != 0;
  m.ReceiptMessageId = Text(receipt_message_id);
  m.Extra = Text(extra);
  return m;
}

}  // namespace gw
