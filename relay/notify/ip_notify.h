// Notifications to handsets reachable over IP: the delivery engine writes
// one entry per notification, IPNOTIFY/<8 hex>.ipn under the program data
// directory (published by rename); ThreadProcessIPNotifyQ sends each as one
// WAP push datagram from UDP port 9200 to port 2948 of the address that
// [IPNotify] of QUIB.INI gives the number, and sends it again, min(count,
// 10) minutes after each send, while the recipient's status in the message's
// status record is "Pending". An entry goes when the recipient is no longer
// pending, when it has no MessageID and was sent once (a delivery report), or
// 24 hours after its first send.
//
// Entry file, CR LF lines, read up to the first empty line (keys any case,
// blanks after "=" skipped, at most 4,096 bytes a line):
//   [IPNotify] PhoneNumber= OriginalRecipient= PushData= (hex) MessageID=
//   RetryCount= LastRetryTime= FirstAttemptTime= (14 digits, local time)
// The three retry lines are always last: each pass rewrites them in place
// through the claim, from the first "RetryCount=" line on.
//
// Entries are claimed as queue files are (regular files only, no symbolic
// link, at most common::kMaxQueueFileBytes), so the writer and this thread
// never meet on a half-written file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings/dates.h"

namespace relay {

inline constexpr uint32_t kIpNotifyPassMs = 2000;
inline constexpr size_t kMaxIpNotifyLine = 4096;
inline constexpr size_t kMaxIpNotifyField = 499;
inline constexpr size_t kMaxPushDataHex = 4095;
inline constexpr size_t kMaxPushDatagram = 2000;
inline constexpr uint16_t kIpNotifySourcePort = 9200;
inline constexpr uint16_t kIpNotifyDestinationPort = 2948;

struct IPNotifyEntry {
  std::string phone_number;        // may carry "/TYPE=..."
  std::string original_recipient;  // the key in [Recipient Status]
  std::string push_data;           // hex
  std::string message_id;          // empty for a delivery report
  uint32_t retry_count = 0;
  std::string last_retry_time;     // as written (14 digits), may be empty
  std::string first_attempt_time;
  // Where the retry lines begin: the first "RetryCount=" line, else the end
  // of the text (after its last line end).
  size_t retry_offset = 0;
  bool needs_line_end = false;     // the text ended without a line end
};

// Reads an entry's text (see above).
IPNotifyEntry ParseIPNotifyEntry(std::string_view text);

// The three retry lines, CR LF ended.
std::string IPNotifyRetryLines(uint32_t count, std::string_view last, std::string_view first);

// 14 digits "%04d%02d%02d%02d%02d%02d" read as a local time; a shorter text
// or a non-digit in the first 14 characters gives 2000-01-01 00:00:00.
common::CalendarTime ParseTimestamp(std::string_view text);
std::string FormatTimestamp(const common::CalendarTime& local);

// True when count is 0, or last's year is 0, or now (seconds since the
// epoch) is not before last plus min(count, 10) minutes.
bool IsIPNotifyRetryDue(uint32_t count, const common::CalendarTime& last, int64_t now);

// False only when the recipient's key in [Recipient Status] of the status
// record of message_id (below the relay's data directory) reads "Pending"
// (any case). A missing record or key, or an id that is not a store id,
// counts as no longer pending.
bool IsRecipientNoLongerPending(std::string_view recipient, std::string_view message_id);

// The push octets of hex: pairs of digits, a lone last digit one octet of
// its value; stops at the first other character or after 2,000 octets.
std::vector<uint8_t> PushDataOctets(std::string_view hex);

// One pass over IPNOTIFY/*.IPN at now (seconds since the epoch). Returns the
// number of datagrams sent.
uint32_t ProcessIPNotifyQueue(int64_t now);

// The thread: a pass every kIpNotifyPassMs until the stop flag. Logs
// "Thread started" and "Thread ended" under "ThreadProcessIPNotifyQ".
void ThreadProcessIPNotifyQ();

}  // namespace relay
