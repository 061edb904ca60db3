// Message quota and credit files of user accounts, shared by both programs.
//
// The gateway counts and charges SMS accounts in USERS/<account>/; the relay
// counts the same SMS accounts (e-mail to SMS and the like), its MMS users
// and its application providers with the same formats:
// - "<year>.QTA": 366 unsigned 32-bit little-endian day counters (1,464
//   bytes, the common/queue/day_counter.h page), slot = day of the year - 1 by the
//   counters' leap rule; a shorter file reads as if padded with zeros.
// - "SMS.CTR": the credit, a signed 64-bit little-endian value in thousandths
//   of a message. A 4-byte file is the older form, a signed 32-bit count of
//   whole messages. Any other length, and a negative value, read as 0. A
//   debit always leaves the 8-byte form.
// - "MMS.CTR": an application provider's credit at the relay, a signed
//   32-bit little-endian count of whole messages; a shorter file and a
//   negative value read as 0. A debit writes the 4 bytes.
// - "QUOTA.ERR": an empty marker whose local modification date is the day
//   a refusal of the account was last reported to the operator.
// Whoever counts or charges opens the file with a one-writer lock, so
// concurrent debits and counts (request threads, route threads, the
// administration pages, the other program) are serialised; readers that only
// check share it. This file holds the formats and the locked
// read-modify-write; the account directories, limits, texts and reports are
// each program's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/queue/journal_record.h"

namespace common {

// A limit of 0 in a setting or record means none; internally "none" is this.
inline constexpr uint32_t kNoQuotaLimit = 0xFFFFFFFFu;
// Thousandths of a message per message.
inline constexpr int64_t kCreditScale = 1000;
inline constexpr size_t kCreditCounterSize = 8;
inline constexpr size_t kOldCreditCounterSize = 4;
inline constexpr char kCreditCounterName[] = "SMS.CTR";
inline constexpr char kVaspCreditCounterName[] = "MMS.CTR";
inline constexpr size_t kVaspCreditCounterSize = 4;
inline constexpr char kQuotaMarkerName[] = "QUOTA.ERR";

// How long an open waits while another holder has the file.
inline constexpr uint32_t kQuotaOpenWaitMs = 30000;
inline constexpr uint32_t kCreditOpenWaitMs = 60000;

// "<year>.QTA".
std::string QuotaFileName(int year);

// The slots of a month in a quota file: first slot and number of days, by
// the counters' rule (February has 29 days in every year divisible by 4).
// False for a month outside 1..12.
bool QuotaMonthSlots(int year, int month, int& first, int& count);

// A local calendar date.
struct QuotaDate {
  int year = 0, month = 0, day = 0;
};

enum class QuotaResult {
  Allowed,        // fits (and was counted unless only checking)
  DayExceeded,    // today's count + count is over the day limit
  MonthExceeded,  // the month's count + count is over the month limit
  NotOpened,      // the file could not be opened or read: the caller allows
};

// Checks whether count more messages fit the limits on date, in the quota
// file at path (created, with its directories, when missing). Only checking
// reads it shared; otherwise it is opened with the one-writer lock, and an
// allowed count is added to the date's slot and the whole 1,464-byte page
// written back from the start. Waits up to wait_ms while another holder has
// the file. Limits compare without overflow (kNoQuotaLimit never refuses).
// today_count and month_count, when given, receive the counts read.
QuotaResult CheckQuotaFile(const std::string& path, const QuotaDate& date, uint32_t day_limit,
                           uint32_t month_limit, uint32_t count, bool check_only,
                           uint32_t wait_ms, uint32_t* today_count = nullptr,
                           uint32_t* month_count = nullptr);

// The credit an SMS.CTR image of size bytes holds, in thousandths.
int64_t DecodeCreditCounter(const uint8_t* data, size_t size);
// The 8-byte image of a credit.
std::array<uint8_t, kCreditCounterSize> EncodeCreditCounter(int64_t thousandths);

// The whole messages an MMS.CTR image of size bytes holds.
int64_t DecodeVaspCreditCounter(const uint8_t* data, size_t size);

// The two counter formats.
enum class CreditFormat {
  kThousandths,    // SMS.CTR
  kWholeMessages,  // MMS.CTR
};

enum class CreditResult {
  Adjusted,   // remaining holds credit - amount (written unless only checking)
  NoCounter,  // no counter file: the account is not charged
  NotOpened,  // the file could not be opened or read: not charged
};

// Reads the existing counter at path and computes credit - amount into
// remaining (may be negative), both in the format's unit. Unless only
// checking, writes the new credit (0 when remaining is negative) from the
// start, 8 bytes (SMS.CTR, the file ended there) or 4 (MMS.CTR, the value
// held at the 32-bit limit), under the one-writer lock. Waits up to wait_ms
// for another holder. credit - amount saturates at the 64-bit limits.
CreditResult AdjustCreditFile(const std::string& path, int64_t amount, bool check_only,
                              uint32_t wait_ms, int64_t& remaining,
                              CreditFormat format = CreditFormat::kThousandths);

// A count or charge that is part of a request is durable before the request
// is answered: each counter written is flushed (a grouped data flush)
// before CheckQuotaFile or AdjustCreditFile returns. While a ChargeFlushes
// lives on the calling thread, those flushes are gathered instead: the
// commit of the queue files the request publishes next (queue_file_writer.h)
// flushes them in the same group flush as the files, and Flush (or the
// scope's end) flushes those no commit covered, so a request waits for one
// flush, not one per counter and one for its files. The request must not be
// answered before the scope ended or Flush returned true. A scope opened
// inside another adds to the outer one.
//
// The scope also remembers each charge it made, so that a request refused
// after its charge (its files could not be made durable) is not charged:
// Undo takes every charge back.
//
// A day counter the scope counted in (CheckQuotaFile) also leaves its
// floor, the count its slot held after the count: a commit through the
// journal records the floor instead of flushing the file (journal.h).
class ChargeFlushes {
 public:
  ChargeFlushes();
  ~ChargeFlushes();
  ChargeFlushes(const ChargeFlushes&) = delete;
  ChargeFlushes& operator=(const ChargeFlushes&) = delete;

  // The outermost scope of the calling thread, or null.
  static ChargeFlushes* Current();

  // Flushes the counters written so far in this scope and not yet covered;
  // false (errno set) when a flush failed.
  bool Flush();
  // Counters written in this scope and not flushed yet, each once, in the
  // order written. A commit that flushed them in a flush that began after
  // the call reports it with Covered(count of entries it took).
  const std::vector<std::string>& unflushed() const { return paths_; }
  // The floors of the day counters among unflushed() that only grew in
  // this scope (an Undo of a count drops its counter's floors).
  const std::vector<CounterFloor>& floors() const { return floors_; }
  void Covered(size_t count);
  // Counters waiting for Flush (for tests).
  size_t pending() const { return paths_.size(); }

  // Takes back every charge made in this scope so far, newest first, each
  // under its counter's one-writer lock: a quota count is subtracted (not
  // below 0), a credit gets back what the charge took from it (a debit
  // that met a short credit took only what was there). Others' charges
  // made meanwhile are kept. The counters written join unflushed(). Only
  // the outermost scope holds charges; an inner one does nothing. With
  // kept, the first kept charges stay (a step that took back only its own:
  // kept = charges() before it, on Current()).
  void Undo(size_t kept = 0);
  // Charges this scope would take back (for tests).
  size_t charges() const { return charges_.size(); }

 private:
  friend void DeferOrFlushCharge(const std::string& path);
  friend void NoteCharge(const std::string& path, int slot, int64_t delta, int format);
  friend void NoteFloor(const std::string& path, int slot, uint32_t count);
  friend void DropFloors(const std::string& path);
  struct Charge {
    std::string path;
    int slot;       // quota slot, or -1 for a credit counter
    int64_t delta;  // added to the slot, or to the credit (negative for a debit)
    int format;     // CreditFormat of a credit counter
  };
  std::vector<std::string> paths_;
  std::vector<Charge> charges_;
  std::vector<CounterFloor> floors_;
  bool outermost_ = false;
};

// Raises each given day slot of the counter at path to at least its count
// (journal recovery: the floors a power cut may have taken back), under the
// counter's one-writer lock, created when missing; written in place without
// a flush. False (errno set) when it could not be read or written.
bool RaiseDayCounters(const std::string& path, const std::vector<std::pair<int, uint32_t>>& floors);

// Carries the day counts of the quota file at from into the one at to (an
// account that changes its name keeps what it has used): each slot of to is
// raised to at least from's count, so carrying again, or back and forth,
// never counts a message twice. from is read beside other readers; to is
// changed under its one-writer lock, created with its directories when
// missing. True when done, also when from does not exist (nothing to carry).
bool CarryDayCounters(const std::string& from, const std::string& to);

// Creates an empty counter (credit 0) at path, with its directories, when
// missing; waits up to wait_ms for another holder. True when it exists.
bool CreateCreditCounterFile(const std::string& path, uint32_t wait_ms);
// Deletes the counter at path while holding its lock (waits up to wait_ms).
// True when it is gone.
bool DeleteCreditCounterFile(const std::string& path, uint32_t wait_ms);

// The once-a-day report rule: a marker at path from a day other than today
// is removed; then the marker is created exclusively (with its directories).
// True when this caller created it and so must report today's event; false
// when today's event was already reported (or the marker cannot be made).
bool TakeDailyQuotaMarker(const std::string& path, const QuotaDate& today);

// Thousandths as text: the whole units, then "." and the fraction without
// trailing zeros when there is one: 1500 "1.5", 1005 "1.005", 3000 "3",
// -500 "-0.5".
std::string FormatCreditValue(int64_t thousandths);
// Text to thousandths: leading spaces skipped, an optional "-", the whole
// units (decimal digits) and up to three decimals after a ".", each read
// while it is a digit: "0.25" 250, "2.5" 2500, "-1" -1000. An empty text
// gives 1000 (one message). Whole units beyond 10^15 are held at 10^15.
int64_t ParseCreditValue(std::string_view text);

}  // namespace common
