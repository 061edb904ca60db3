// The asynchronous SMPP submit queue: the submits of a windowed SMPP link
// that await their answer, and the settling of every SMPP submit result
// (windowed or not) by the send cycle's outcome rules.
//
// The sending thread claims a queue file, hands the submit to the engine
// (SMPPSubmitMessageAsync) and lists it here with its claim still open; the
// engine writes the answer into the entry's SMPPAsyncSubmit record (done
// flag last, with a release store) on whichever thread reads the link.
// Done entries are settled by the sending thread between submits or by
// ThreadSmppSubmitAsyncHelper. Settling rewrites or deletes the claimed
// file in Q/ (queue_outcome.h), writes SMSOUT lines, .ERR copies and
// failure receipts, and stores the SMSC's message id through pradlo so that
// a later delivery receipt finds the message (inbound processing reads it
// back).
//
// Locks: one mutex per queue guards the list and its flags; settling runs
// outside it on an entry already unlinked, so file work never blocks the
// engine's callback or the other threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/links/send_cycle.h"
#include "libs/lurvin/lurvin_api.h"
#include "libs/pradlo/pradlo.h"

namespace gw {

// SMPP command statuses the link treats specially.
inline constexpr uint32_t kSmppThrottled = 0x58;       // ESME_RTHROTTLED
inline constexpr uint32_t kSmppMessageQueueFull = 0x14;  // ESME_RMSGQFUL

// What settling one SMPP submit needs besides its status.
struct SmppSubmitJob {
  SendItem item;                 // the claimed file, its directory and long-message lock
  std::string connection;        // the connection's name
  int32_t retry_max_attempts = 20;
  std::string sender_used;       // the sender the submit carried
  std::vector<ClaimedMessage> joined;  // other segments sent with it (one-piece WDP)
};

// One submit awaiting its answer.
struct SmppAsyncEntry {
  SmppSubmitJob job;
  // The engine's record. Owned here; the engine holds a pointer to it from
  // a successful SMPPSubmitMessageAsync until it sets done.
  std::unique_ptr<SMPPAsyncSubmit> pending = std::make_unique<SMPPAsyncSubmit>();

  bool IsDone() const { return __atomic_load_n(&pending->done, __ATOMIC_ACQUIRE) != 0; }
  // Completes the entry on the gateway's side (the submit was never sent).
  void CompleteHere(uint32_t status);
};

struct SMPPSubmitAsyncQ {
  std::mutex lock;
  std::list<std::unique_ptr<SmppAsyncEntry>> entries;  // guarded by lock
  uint32_t depth = 0;                                  // entries listed; guarded by lock
  bool throttled = false;  // the last settled answer was 0x58; guarded by lock
  std::atomic<int> helpers{0};     // helper threads running
  std::atomic<bool> stop{false};   // asks the helper threads to end
  pradlo::NamedEvent* event = nullptr;  // "SmppSubmitAsync" of the connection; wakes helpers
  std::string connection;          // for logs

  std::condition_variable freed;   // notified when the depth falls below wake_below
  uint32_t wake_below = 0;         // of a waiting WaitDepthBelow; guarded by lock

  // The outcome hooks of settling; the send cycle's when null. Set before
  // the queue is shared.
  const OutcomeHooks* hooks = nullptr;

  uint32_t Depth();
  bool Throttled();
  // True when a listed entry has its answer and awaits settling.
  bool HasDone();
  // Waits at most timeout_ms until the depth is below `below`; true when
  // it is. The sending thread waits here for the helper to free slots of
  // a full window; one waiter at a time.
  bool WaitDepthBelow(uint32_t below, uint32_t timeout_ms);
};

// Appends entry (depth + 1; with Debug logs "Depth %u" under
// "SMPPSubmitAsyncQ").
void SmppSubmitAsyncQAdd(SMPPSubmitAsyncQ& queue, std::unique_ptr<SmppAsyncEntry> entry);

// The link was lost: marks every listed entry abandoned. The engine still
// completes each one (at the latest at its next call on the link).
void SmppSubmitAsyncQCancel(SMPPSubmitAsyncQ& queue);

// Settles done entries, first listed first, until none is left or limit + 1
// have been settled; returns the number settled. Sets the queue's throttled
// flag when a settled answer was 0x58 and clears it for any other.
//
// The done entries found together (at most kSmppSettleBatch) are unlinked
// at once, which lowers the depth (and wakes a WaitDepthBelow) for all of
// them; the SMSC message ids of the accepted ones are then stored in one
// transaction before any of them is settled, so every file is deleted only
// after its id is stored. A crash in between leaves those files queued, to
// be sent again. The sent files of a batch are deleted together
// (common::DeleteClaimedFiles) before the call returns.
uint32_t CheckSmppSubmitAsyncQ(SMPPSubmitAsyncQ& queue, uint32_t limit);
inline constexpr uint32_t kSmppSettleBatch = 64;

// Last resort when the engine has not completed entries long after the
// link went: settles every listed entry as a temporary failure
// (LURVIN_ERR_LINK) and keeps the engine's records alive for good (they are
// never freed, so a late write cannot touch freed memory). Returns the
// number settled.
uint32_t SmppSubmitAsyncQForceSettle(SMPPSubmitAsyncQ& queue);

// The helper thread of a link: settles done entries until the program
// stops or queue.stop is set, waiting on queue.event 1 s while entries are
// listed, else 5 s. The queue is shared with the sending thread, which
// waits for helpers to end before it lets the queue go.
void ThreadSmppSubmitAsyncHelper(std::shared_ptr<SMPPSubmitAsyncQ> queue);

// Settles one submit result (both loops): status 0 stores the SMSC message
// id (when one was given) for receipts and settles the file as sent (with
// each joined segment); otherwise the error text is the engine's text for
// the status and the failure is final or a retry by IsFinalSmppFailure
// (0x58 and 0x14 are retried whatever the count; the link's own failure
// codes are never in a reject list). Joined segments of a failed submit
// are closed and stay queued. Then releases the long-message lock.
// Returns true when the file stays queued for a retry.
bool SettleSmppResult(SmppSubmitJob& job, uint32_t status, const std::string& smsc_message_id);

// The SMSC message id store entry for receipts: key the id, texts the queue
// file's name without extension, the submitting account, the sender and
// the recipient. False when the store refused it (logged).
bool StoreSmscMessageId(std::string_view connection, std::string_view smsc_message_id,
                        const ClaimedMessage& message);

// The engine's text for a status ("Unknown SMPP error 0x%08X" without an
// engine).
std::string SmppErrorText(uint32_t status);

}  // namespace gw
