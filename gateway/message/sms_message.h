// One text or binary message as it passes between the parts of the gateway:
// what the queue loader reads from a queue file (queue_file.h,
// LoadSMSMessage), what the sending loops of the links submit, what the
// links hand received messages and receipts to inbound processing in, what
// inbound processing writes to a local account, what the SMPP server
// submits, and what the accounting callbacks are told of. The fields bear
// the names of the queue file's keys. The product libraries' C entry points
// keep their argument lists, converted at the edge by
// SmsMessageFromArguments.
#pragma once

#include <cstdint>
#include <string>

#include "common/queue/retry_schedule.h"

namespace gw {

// A local time as queue files write it (14 digits); all zero when absent.
using QueueTime = common::QueueTime;

// Owned by its holder (connection threads keep one each); the loader clears
// it first, so an absent key leaves an empty text, 0 or a zero time.
struct SmsMessage {
  std::string PhoneNumber;       // recipient
  std::string Sender;            // originator
  std::string Data;              // text (UTF-8) or hex data; "\r" and "\n" already CR and LF
  std::string UDH;               // user data header, hex, length octet first; empty for none
  std::string SubmittedBy;       // the submitter, for logs
  std::string SubmitUser;        // submitting account
  std::string ServiceType;       // SMPP service type; service-type routes match it
  std::string RouteToLocalUser;  // local account a received message goes to
  std::string SMPPOptions;       // extra SMPP optional parameters
  std::string SMSCRoute;         // connection or route asked for
  std::string ModemName;         // connection that sent or received it
  std::string RouteName;         // ModemName's RouteName setting, else ModemName
  std::string ReceivedSMSC;      // SMSC identity of a received message
  std::string Validity;          // validity period, as text
  std::string BillingInfo;       // billing text for the SMSC
  uint8_t PID = 0;
  uint8_t DCS = 0;
  bool Binary = false;           // Data holds hexadecimal user data
  int32_t RetryCount = 0;        // failed attempts so far ([ErrorDetail])
  uint32_t MessageFlags = 0;     // queue_file.h MessageFlagBits
  QueueTime LastRetryTime;       // [ErrorDetail], local time
  QueueTime FirstAttemptTime;    // [ErrorDetail], local time
  std::string ReceiptMessageId;  // receipts: the SMSC's id of the message reported on
  // Not a key of its own: what a link hands to inbound processing besides
  // the message, "name=value" items separated by ';' (inbound.h,
  // ProcessInboundSMS), and what the SMPP server's client sent as extra
  // parameters.
  std::string Extra;
};

// The message of a C callback's arguments: null texts read as empty, pid
// and dcs keep their low 8 bits.
SmsMessage SmsMessageFromArguments(const char* sender, const char* recipient, unsigned int pid,
                                   unsigned int dcs, const char* udh, const char* data,
                                   unsigned int flags, int binary,
                                   const char* receipt_message_id, const char* extra);

}  // namespace gw
