// Retrieval of announced MMS: one thread per connection walks that
// connection's notification queue MMSINQ/<connection>/ (MMSINQ/ itself for
// the thread without a name), fetches each message from the notification's
// Content-Location over HTTP, or through the connection's WAPGatewayIP with
// libvadrin.so (WSP), hands it to the routing or to the
// MMS-IN files, answers the relay with an m-notifyresp-ind at MMSURL and
// retries failures on a growing delay for at most a day. Only a whole
// m-retrieve-conf (headers through its last part) whose Retrieve-Status,
// when it has one, is Ok counts as retrieved: an answer of the MMS content
// type with any other body is retried, and the relay is not answered.
//
// A fetch must be done within 120 s of its start, however its bytes
// trickle in; an answer past the HTTP client's size limit (64 MB) is a
// permanent failure, since a retry would bring the same. The thread runs
// up to four fetches side by side, each entry on a thread of its own, and
// takes entries by their last change, so a slow server holds up neither
// the others nor newer notifications; the wait before a retry runs from
// the end of the failed attempt.
//
// The m-notifyresp-ind counts as sent when an answer comes that is not a
// server error. A message handed on whose acknowledgement was not sent (no
// answer, a 5xx status) stays queued with "Retrieved=Yes": its later
// attempts send only the acknowledgement, on the same retry delays, until
// the day is over.
//
// Files: the queue entries "<8 hex>.Q" ([MMSINQ] To, ModemName,
// Notification, ContentLocation), published by the inbound workers
// (wap_push_in.h); this thread claims them, adds its retry keys in place,
// deletes them when done and renames them to ".BAD" when they fail for
// good. "MMSINQ.LCK" in the directory, held for the thread's life, binds
// the directory to one thread.
//
// Over WAP with UseDial and a DialUpProfile, a fetch first takes the
// connection's UseModem from vadrin's shared pool (its sending thread hands
// it over) and dials; the modem and the connection are kept from entry to
// entry, serve one fetch at a time, and are given back when the sending
// thread asks for the modem between walks and when the thread ends. A
// failed dial is retried like any temporary failure, with a modem reset
// every fifth attempt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/inbound/mms_parse_in.h"

namespace gw {

inline constexpr uint32_t kMaxRetryAgeMinutes = 1440;
inline constexpr uint32_t kMaxRetryDelayMinutes = 15;

// One queue entry as read from its file.
struct MmsQueueEntry {
  std::string to;                  // up to 150 characters
  std::string modem_name;          // up to 250 characters
  std::string content_location;    // up to 250 characters
  std::vector<uint8_t> notification;
  int64_t first_attempt = 0;       // epoch seconds (local time as written)
  uint32_t retry_count = 0;
  int64_t last_retry = 0;
  bool has_first_attempt = false;
  bool retrieved = false;          // the message was handed on; only its m-notifyresp-ind is due
  size_t retry_keys_offset = 0;    // where the "RetryCount=" line begins, or the end
};

// Reads the [MMSINQ] keys (any case, after leading blanks) up to the next
// section. A time that is not 14 digits reads as 1 January 2000.
MmsQueueEntry ParseMmsQueueEntry(std::string_view text);

enum class RetryGate {
  Wait,      // not yet: LastRetryTime + min(RetryCount, 15) minutes is ahead
  Try,       // an attempt is due
  LastTry,   // past the age limit: this attempt is the last
};
RetryGate CheckRetryGate(const MmsQueueEntry& entry, int64_t now);

// The entry's text with the retry state of one more failed attempt: the
// text up to retry_keys_offset, "Retrieved=Yes" when retrieved (once),
// FirstAttemptTime at the first failure, RetryCount + 1 and LastRetryTime
// (now, local time).
std::string WithRetryKeys(std::string_view text, const MmsQueueEntry& entry, int64_t now, bool retrieved = false);

// The m-notifyresp-ind for a notification: its Transaction-id (else
// "unknown") and MMS-version (else 1.0), Status Retrieved or Rejected,
// Report-allowed Yes.
std::vector<uint8_t> BuildNotifyRespInd(std::span<const uint8_t> notification, bool rejected);

// Starts ThreadProcessInboundMMS for the connection unless a live thread
// holds its MMSINQ.LCK; waits up to 5 s for the new thread to take it.
void StartInboundMMSThread(const std::string& modem_name);

// Thread procedure (description and log tag "ThreadProcessInboundMMS"):
// ends at once when the directory's lock is held, else runs until the stop
// flag.
void ThreadProcessInboundMMS(const std::string& modem_name);

// One walk over the directory's due entries, one after the other, in the
// thread's order (tests). The number of entries handled.
unsigned ProcessInboundMMSQueue(const std::string& dir);

}  // namespace gw
