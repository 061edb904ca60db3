// One text or binary message as it passes between the parts of the gateway:
// the links hand received ones to inbound processing in it, the SMPP server
// submits in it, and the accounting callbacks are told of it. Queue files
// hold more (queue_file.h: SMSMessageRecord); the product libraries' C entry
// points keep their argument lists, converted at the edge by
// SmsMessageFromArguments.
#pragma once

#include <cstdint>
#include <string>

namespace gw {

struct SmsMessage {
  std::string sender;
  std::string recipient;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string udh;                 // hexadecimal, length octet first; empty for none
  std::string data;                // the text (UTF-8), or hexadecimal octets when binary
  uint32_t flags = 0;              // queue-file flag bits (queue_file.h kFlag...)
  bool binary = false;
  std::string receipt_message_id;  // receipts: the SMSC's id of the message reported on
  std::string extra;               // "name=value" items separated by ';'
};

// The message of a C callback's arguments: null texts read as empty, pid
// and dcs keep their low 8 bits.
SmsMessage SmsMessageFromArguments(const char* sender, const char* recipient, unsigned int pid,
                                   unsigned int dcs, const char* udh, const char* data,
                                   unsigned int flags, int binary,
                                   const char* receipt_message_id, const char* extra);

}  // namespace gw
