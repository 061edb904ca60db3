// The queue message file and its loader.
//
// Every message the gateway sends, receives or reports on is a small CR LF
// text file of "key=value" lines under "[SMS]" (outbound .REQ files in Q/ and
// its sub-queues) or "[SMS-IN]" (received .IN, .REC and .RCT files in
// SMS-IN/), with an optional "[ErrorDetail]" section of retry state. Many
// writers (web and SMPP servers, bulk and delay queues, inbound processing,
// the relay) publish them through common/queue/queue_file_writer.h; this loader is
// their one reader. It only reads through the handle it is given: claiming
// the file (common/queue/queue_file_claim.h) is the caller's part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/message/sms_message.h"
#include "platform/file.h"

namespace gw {

// Bits of SmsMessage::MessageFlags, one per flag key. Bit 0x04 is
// common to the three receipt kinds and marks the file as a receipt.
enum MessageFlagBits : uint32_t {
  kFlagReplyRequested = 0x01,
  kFlagReceiptRequested = 0x02,
  kFlagIsReceipt = 0x04,
  kFlagReceiptDelivered = 0x0C,
  kFlagReceiptIntransit = 0x14,
  kFlagReceiptFailed = 0x24,
  kFlagNonDelReceiptRequested = 0x40,
};

// Field widths of the file format: a longer value is cut to this many bytes,
// never inside a UTF-8 character.
inline constexpr size_t kMaxPhoneNumber = 149;
inline constexpr size_t kMaxSender = 149;
inline constexpr size_t kMaxData = 8191;
// Data of an [SMS-IN] file: a datagram of 8192 octets in hexadecimal.
inline constexpr size_t kMaxInboundData = 16384;
inline constexpr size_t kMaxUdh = 499;
inline constexpr size_t kMaxSubmittedBy = 499;
inline constexpr size_t kMaxSubmitUser = 249;
inline constexpr size_t kMaxServiceType = 99;
inline constexpr size_t kMaxRouteToLocalUser = 99;
inline constexpr size_t kMaxSMPPOptions = 499;
inline constexpr size_t kMaxSMSCRoute = 99;
inline constexpr size_t kMaxModemName = 149;
inline constexpr size_t kMaxRouteName = 149;
inline constexpr size_t kMaxReceivedSMSC = 49;
inline constexpr size_t kMaxValidity = 49;
inline constexpr size_t kMaxBillingInfo = 49;
inline constexpr size_t kMaxReceiptMessageId = 149;

// What a file that could not be read loads as (see LoadSMSMessage).
inline constexpr std::string_view kLoadErrorPhoneNumber = "ERROR";
inline constexpr std::string_view kLoadErrorRoute = "ErrorLoadMessage";

// Reads the whole file through the open (claimed) handle and fills record,
// the gateway's message value (sms_message.h).
// True when the file could be read; its content may still hold no message
// section, which loads as an empty record (empty PhoneNumber). False when
// the size or the content could not be read: one line "Error %u from
// GetFileSize" or "Error %u from ReadFile" is logged under "LoadSMSMessage",
// PhoneNumber is "ERROR" and SMSCRoute "ErrorLoadMessage". Such a message
// must never be sent: the caller closes the file and leaves it for a later
// pass. Reads ORVIK.INI (cached) for the RouteName of ModemName.
// With damage, a file that was read but cannot be a whole message file sets
// *damage to the reason (QueueFileDamage), else to null.
bool LoadSMSMessage(plat::File& file, SmsMessage& record, const char** damage = nullptr);

// Why content cannot be a whole message file, or null when it can: it is
// empty, has no "[SMS]" or "[SMS-IN]" section, its last line has no line end
// (the file was cut off while written: even its text may be short), or a
// line of its message section is a cut "Data" key. Our writers never leave
// such a file; it must be kept for a person to look at, never sent.
const char* QueueFileDamage(std::string_view content);

// The parsing half of LoadSMSMessage over file content already read. A NUL
// byte ends the content, as it always has.
void ParseSMSMessage(std::string_view content, SmsMessage& record);

// The message id of a queue file: its name (a path is taken from its last
// "/") without the extension. It is the id an SMPP client is given, a
// receipt names and every accounting callback reports as MessageID, so that
// one message has one id wherever it is told.
std::string QueueFileMessageId(std::string_view name);

// The length of text's first line: the position of its first CR or LF, or
// the whole text when it has neither.
size_t CutLine(std::string_view text);

// The 14-digit local times of [ErrorDetail] (common/queue/retry_schedule.h).
using common::FormatTimestamp;
using common::GetTimeStampNow;
using common::ParseTimestamp;
using common::QueueTimeFromEpoch;
using common::QueueTimeToEpoch;

// A section of a queue file's content: from the "[" of its header line up to
// the start of the next line that begins with "[" (or the end).
struct SectionSpan {
  size_t begin = 0;
  size_t end = 0;
};
// Every "[ErrorDetail]" section of the content, in order.
std::vector<SectionSpan> FindErrorDetailSections(std::string_view content);

}  // namespace gw
