// The asynchronous SMPP submit queue and the settling of SMPP submit
// results. See the header.
#include "gateway/links/smpp/smpp_async_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "common/queue/claimed_file_deletes.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/process_state.h"
#include "gateway/core/protocol_binding.h"
#include "gateway/core/settings.h"
#include "gateway/core/thread_registry.h"
#include "gateway/links/smpp/smpp_late_answers.h"
#include "gateway/message/queue_file.h"
#include "gateway/message/retry_policy.h"

namespace gw {

namespace {

constexpr char kQueueTag[] = "SMPPSubmitAsyncQ";
constexpr char kCheckTag[] = "CheckSmppSubmitAsyncQ";
constexpr char kHelperTag[] = "ThreadSmppSubmitAsyncHelper";
constexpr uint32_t kHelperBusyWaitMs = 1000;
constexpr uint32_t kHelperIdleWaitMs = 5000;

// Records the engine may still write to after a forced settle; kept for the
// life of the process on purpose.
std::mutex g_orphans_lock;
std::vector<std::unique_ptr<SMPPAsyncSubmit>> g_orphans;

void LogDepth(uint32_t depth) {
  if (Settings().Debug) DebugLogF(kQueueTag, "Depth %u", depth);
}

using EntryBatch = std::vector<std::unique_ptr<SmppAsyncEntry>>;

// Unlinks up to max done entries, first listed first, into out, lowering
// the depth for each.
void TakeDone(SMPPSubmitAsyncQ& queue, size_t max, EntryBatch& out) {
  std::lock_guard<std::mutex> guard(queue.lock);
  for (auto it = queue.entries.begin(); it != queue.entries.end() && out.size() < max;) {
    if (!(*it)->IsDone()) {
      ++it;
      continue;
    }
    out.push_back(std::move(*it));
    it = queue.entries.erase(it);
    if (queue.depth > 0) --queue.depth;
    LogDepth(queue.depth);
    if (queue.depth < queue.wake_below) {
      queue.wake_below = 0;
      queue.freed.notify_all();
    }
  }
}

// The SMSC message id of an accepted answer; empty for a failure or an
// acceptance without one.
std::string AcceptedId(const SMPPAsyncSubmit& answer) {
  if (answer.command_status != 0 || !answer.has_message_id) return std::string();
  return std::string(answer.message_id, strnlen(answer.message_id, sizeof answer.message_id));
}

const OutcomeHooks& HooksOf(const SMPPSubmitAsyncQ& queue) {
  return queue.hooks != nullptr ? *queue.hooks : SendCycleHooks();
}

pradlo::MessageIdTexts TextsOf(const ClaimedMessage& message) {
  const SmsMessage& r = message.record;
  return {QueueFileMessageId(message.name), r.SubmitUser, r.Sender, r.PhoneNumber};
}

void LogNotStored(std::string_view smsc_message_id, const ClaimedMessage& message) {
  std::string id(smsc_message_id);
  DebugLogF(kCheckTag, "Error storing SMSC message id %s for %s", id.c_str(),
            message.name.c_str());
}

// Stores the ids of a batch (ids[i] of batch[i]; empty ones are skipped) in
// one transaction of the store; logs each id that could not be stored.
void StoreIds(const EntryBatch& batch, const std::vector<std::string>& ids) {
  std::vector<pradlo::MessageIdItem> items;
  std::vector<size_t> owners;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (ids[i].empty()) continue;
    items.push_back({batch[i]->job.connection, ids[i], TextsOf(batch[i]->job.item.message)});
    owners.push_back(i);
  }
  if (items.empty()) return;
  std::vector<bool> stored;
  pradlo::SMSCMessageIdAddMany(items, stored);
  for (size_t k = 0; k < owners.size(); ++k) {
    if (!stored[k]) LogNotStored(ids[owners[k]], batch[owners[k]]->job.item.message);
  }
}

// The status code the retry policy sees: the link's own failures (from
// 0xFFFF0000) are never in a reject list, not even in "All".
int64_t PolicyCode(uint32_t status) {
  return status >= 0xFFFF0000u ? -1 : static_cast<int64_t>(status);
}

// SettleSmppResult; store_id false when the caller already stored the id
// (or logged that it could not). With deletes, the claims of sent files go
// there for the caller to delete.
bool SettleResult(SmppSubmitJob& job, uint32_t status, const std::string& smsc_message_id,
                  bool store_id, const OutcomeHooks& hooks,
                  std::vector<plat::File>* deletes = nullptr) {
  ClaimedMessage& message = job.item.message;
  if (status == 0) {
    if (store_id && !smsc_message_id.empty()) {
      StoreSmscMessageId(job.connection, smsc_message_id, message);
    }
    SettleAccepted(message, job.connection, smsc_message_id, job.sender_used, hooks, deletes);
    for (ClaimedMessage& segment : job.joined) {
      SettleAccepted(segment, job.connection, smsc_message_id, job.sender_used, hooks, deletes);
    }
    ReleaseSARLock(job.connection, false, job.item.lock);
    return false;
  }
  std::string error = SmppErrorText(status);
  const SmsMessage& r = message.record;
  bool past_age = IsPastRetryMaxAge(message.file, job.connection, r.FirstAttemptTime);
  bool final = IsFinalSmppFailure(PolicyCode(status), r.RetryCount, job.retry_max_attempts,
                                  past_age);
  if (final) {
    SettleFinalFailure(message, job.connection, error, status, hooks);
  } else {
    int32_t next = r.RetryCount < 0 ? 1 : r.RetryCount + 1;
    if (status == LURVIN_ERR_TIMEOUT) NoteTimedOutSubmit(message.name);
    SettleTemporaryFailure(message, job.connection, error, next, hooks);
  }
  for (ClaimedMessage& segment : job.joined) segment.file.Close();
  job.joined.clear();
  ReleaseSARLock(job.connection, !final, job.item.lock);
  return !final;
}

}  // namespace

void SmppAsyncEntry::CompleteHere(uint32_t status) {
  pending->command_status = status;
  pending->has_message_id = 0;
  pending->message_id[0] = '\0';
  __atomic_store_n(&pending->done, 1, __ATOMIC_RELEASE);
}

uint32_t SMPPSubmitAsyncQ::Depth() {
  std::lock_guard<std::mutex> guard(lock);
  return depth;
}

bool SMPPSubmitAsyncQ::HasDone() {
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& entry : entries) {
    if (entry->IsDone()) return true;
  }
  return false;
}

bool SMPPSubmitAsyncQ::WaitDepthBelow(uint32_t below, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> guard(lock);
  if (depth < below) return true;
  // The settling side wakes us once, when the depth crosses the mark, not
  // at every entry it settles.
  wake_below = below;
  bool reached = freed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                [&] { return depth < below; });
  wake_below = 0;
  return reached;
}

bool SMPPSubmitAsyncQ::Throttled() {
  std::lock_guard<std::mutex> guard(lock);
  return throttled;
}

void SmppSubmitAsyncQAdd(SMPPSubmitAsyncQ& queue, std::unique_ptr<SmppAsyncEntry> entry) {
  std::lock_guard<std::mutex> guard(queue.lock);
  queue.entries.push_back(std::move(entry));
  ++queue.depth;
  LogDepth(queue.depth);
}

void SmppSubmitAsyncQCancel(SMPPSubmitAsyncQ& queue) {
  std::lock_guard<std::mutex> guard(queue.lock);
  for (auto& entry : queue.entries) {
    __atomic_store_n(&entry->pending->abandoned, 1, __ATOMIC_RELEASE);
  }
}

uint32_t CheckSmppSubmitAsyncQ(SMPPSubmitAsyncQ& queue, uint32_t limit) {
  const OutcomeHooks& hooks = HooksOf(queue);
  const uint64_t most = static_cast<uint64_t>(limit) + 1;
  uint64_t settled = 0;
  EntryBatch batch;
  std::vector<std::string> ids;
  std::vector<plat::File> sent;
  while (settled < most) {
    batch.clear();
    TakeDone(queue, static_cast<size_t>(std::min<uint64_t>(most - settled, kSmppSettleBatch)),
             batch);
    if (batch.empty()) break;
    ids.clear();
    for (const auto& entry : batch) {
      DebugLog(kCheckTag, entry->job.item.message.path.c_str());
      ids.push_back(AcceptedId(*entry->pending));
    }
    // Every id of the batch is stored before the first file goes.
    StoreIds(batch, ids);
    for (size_t i = 0; i < batch.size(); ++i) {
      SmppAsyncEntry& entry = *batch[i];
      uint32_t status = entry.pending->command_status;
      {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.throttled = status == kSmppThrottled;
      }
      SettleResult(entry.job, status, ids[i], false, hooks, &sent);
    }
    // The sent files of the batch go together, their deletes overlapping.
    common::DeleteClaimedFiles(sent);
    sent.clear();
    settled += batch.size();
  }
  return static_cast<uint32_t>(settled);
}

uint32_t SmppSubmitAsyncQForceSettle(SMPPSubmitAsyncQ& queue) {
  std::list<std::unique_ptr<SmppAsyncEntry>> left;
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    left.swap(queue.entries);
    queue.depth = 0;
  }
  uint32_t settled = 0;
  for (auto& entry : left) {
    if (!entry->IsDone()) {
      DebugLogF(kCheckTag, "No answer from the engine for %s; left for a retry",
                entry->job.item.message.path.c_str());
      {
        std::lock_guard<std::mutex> guard(g_orphans_lock);
        g_orphans.push_back(std::move(entry->pending));
      }
      entry->pending = std::make_unique<SMPPAsyncSubmit>();
      entry->CompleteHere(LURVIN_ERR_LINK);
    }
    SettleResult(entry->job, entry->pending->command_status, AcceptedId(*entry->pending), true,
                 HooksOf(queue));
    ++settled;
  }
  return settled;
}

void ThreadSmppSubmitAsyncHelper(std::shared_ptr<SMPPSubmitAsyncQ> queue) {
  ThreadFrame frame(kHelperTag);
  queue->helpers.fetch_add(1);
  DebugLog(kHelperTag, "Start Thread");
  while (!StopRequested() && !queue->stop.load()) {
    CheckSmppSubmitAsyncQ(*queue, 500000);
    uint32_t wait = queue->Depth() > 0 ? kHelperBusyWaitMs : kHelperIdleWaitMs;
    if (queue->event != nullptr) {
      queue->event->Wait(wait);
    } else {
      plat::SleepMs(100);
    }
  }
  DebugLog(kHelperTag, "End Thread");
  queue->helpers.fetch_sub(1);
}

std::string SmppErrorText(uint32_t status) {
  const LurvinApi* api = Lurvin();
  if (api != nullptr) {
    const char* text = api->SMPPErrorText(status);
    if (text != nullptr) return text;
  }
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "Unknown SMPP error 0x%08X", status);
  return buffer;
}

bool StoreSmscMessageId(std::string_view connection, std::string_view smsc_message_id,
                        const ClaimedMessage& message) {
  if (pradlo::SMSCMessageIdAdd(connection, smsc_message_id, TextsOf(message))) return true;
  LogNotStored(smsc_message_id, message);
  return false;
}

bool SettleSmppResult(SmppSubmitJob& job, uint32_t status, const std::string& smsc_message_id) {
  return SettleResult(job, status, smsc_message_id, true, SendCycleHooks());
}

}  // namespace gw
