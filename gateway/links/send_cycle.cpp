// The send cycle of a connection thread: one pass over the outbound queue.
// See the header.
#include "gateway/links/send_cycle.h"

#include <string>
#include <utility>

#include "common/queue/queue_file_claim.h"
#include "common/strings/strings.h"
#include "gateway/accounts/accounting.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/queue_activity.h"
#include "gateway/core/settings.h"
#include "gateway/core/statistics.h"
#include "gateway/links/inbound_hooks.h"
#include "gateway/message/queue_file.h"
#include "gateway/message/retry_policy.h"
#include "gateway/routing/route_choice.h"

namespace gw {

namespace {

// The settings, the backup state and the retry limits are checked again
// after this many sends from one directory.
constexpr uint32_t kChecksEvery = 256;

void FailedReceipt(ClaimedMessage& message, std::string_view connection, uint32_t code) {
  const SmsMessage& r = message.record;
  Inbound().write_rejected_receipt(message.file, message.path, connection, r.SubmitUser, r.Sender,
                       r.PhoneNumber, code, r.Data);
}

void AccountSmsOut(const ClaimedMessage& message, std::string_view status,
                   std::string_view smsc_message_id) {
  const SmsMessage& r = message.record;
  AccountingFields fields;
  fields.user = r.SubmitUser;
  fields.recipient = r.PhoneNumber;
  fields.submit_address = r.SubmittedBy;
  fields.sender = r.Sender;
  fields.binary = r.Binary;
  fields.pid = r.PID;
  fields.dcs = r.DCS;
  fields.udh = r.UDH;
  fields.data = r.Data;
  fields.receipt_requested =
      (r.MessageFlags & (kFlagReceiptRequested | kFlagNonDelReceiptRequested)) != 0;
  AccountingEvent event;
  event.message_id = QueueFileMessageId(message.name);
  event.route = r.RouteName;
  event.smsc_message_id = std::string(smsc_message_id);
  AccountingCallbackWithStatus("SMSOut", fields, std::move(event), status);
}

const OutcomeHooks kHooks{FailedReceipt, AccountSmsOut};

// The name IsRouteForConnection decides for: a backup sends as its primary.
const std::string& RoutingName(const ConnectionThreadState& state) {
  return state.primary_connection.empty() ? state.connection : state.primary_connection;
}

enum class Step { Next, EndPass };

// One queue file of a pass: claims and loads it, deletes one without a
// recipient, skips or fails one that asks for another or an unknown route,
// waits for its retry time, hands one for a local account to inbound
// processing, checks that this connection may send it (locking the segments
// of a long message), then submits it and settles the outcome. Returns
// EndPass when the link was lost and the pass must end.
Step HandleFile(ConnectionThreadState& state, MessageSubmitter& submitter,
                const QueueDirectory& dir, const std::string& name, const std::string& path,
                PassResult& result, bool& accepted) {
  const GlobalSettings& settings = Settings();
  accepted = false;
  SendItem item;
  ClaimedMessage& message = item.message;
  common::ClaimResult claim = common::ClaimQueueFile(path, message.file);
  if (claim != common::ClaimResult::Claimed) {
    // Held by another thread for a moment, or still being written: worth
    // another look soon.
    if (claim == common::ClaimResult::Busy || claim == common::ClaimResult::Young) {
      result.busy_seen = true;
    }
    return Step::Next;
  }
  message.path = path;
  message.name = name;
  message.relay_queue = dir.relay_queue;
  item.directory = dir.path;
  SmsMessage& r = message.record;
  const char* damage = nullptr;
  if (!LoadSMSMessage(message.file, r, &damage)) return Step::Next;  // logged; left for a later pass
  if (damage != nullptr) {
    // Kept for a person to look at, never sent and never silently lost.
    common::MoveQueueFileAside(path, damage);
    message.file.Close();
    return Step::Next;
  }
  if (state.disable_delivery_receipt) {
    r.MessageFlags &= ~static_cast<uint32_t>(kFlagReceiptRequested | kFlagNonDelReceiptRequested);
  }
  if (r.PhoneNumber.empty()) {
    DebugLogF(state.connection.c_str(), "%s has no recipient: deleted", name.c_str());
    common::DeleteClaimedFile(message.file);
    return Step::Next;
  }

  SmscRouteMatch requested = CheckSmscRoute(
      r.SMSCRoute, {state.connection, state.route_name, state.primary_connection,
                    state.primary_route});
  if (requested == SmscRouteMatch::Other) {
    message.file.Close();
    SkipQAdd(state.skip, path);
    return Step::Next;
  }
  if (requested == SmscRouteMatch::Unknown) {
    DebugLogF(state.connection.c_str(), "%s asks for route %s, which is not configured",
              name.c_str(), r.SMSCRoute.c_str());
    SettleFinalFailure(message, state.connection, kNoRouteError, kNoRouteFailureCode, kHooks);
    return Step::Next;
  }
  if (r.RetryCount > 0 && !IsRetryDue(r.RetryCount, r.LastRetryTime, state.connection)) {
    return Step::Next;
  }

  std::string local_user;
  if (Inbound().find_local_route(r.PhoneNumber, r.ServiceType, r.RouteToLocalUser, local_user)) {
    if (Inbound().deliver_to_local(r, local_user, path)) {
      if (!message.relay_queue) SubtractStatistic(kStatSmsQSize, 1);
      common::DeleteClaimedFile(message.file);
    }
    return Step::Next;
  }

  if (requested != SmscRouteMatch::Ours) {
    bool none_takes_it = false;
    bool ours = IsRouteForConnection(r.SubmitUser, r.Sender, r.PhoneNumber, r.Binary,
                                     r.ServiceType, RoutingName(state), &none_takes_it) &&
                LockSARSegments(name, dir.path, state.connection, item.lock);
    if (!ours) {
      if (settings.Debug2) {
        DebugLogF(state.connection.c_str(), "%s not a supported route for %s",
                  r.PhoneNumber.c_str(), state.connection.c_str());
      }
      if (none_takes_it) {
        SettleFinalFailure(message, state.connection, kNoRouteError, kNoRouteFailureCode, kHooks);
      } else {
        message.file.Close();
        SkipQAdd(state.skip, path);
      }
      return Step::Next;
    }
  } else if (!LockSARSegments(name, dir.path, state.connection, item.lock)) {
    // Another connection already sends this long message; it is asked for
    // here by name, so leave it rather than fail it.
    message.file.Close();
    SkipQAdd(state.skip, path);
    return Step::Next;
  }

  SubmitOutcome outcome = submitter.Submit(state, item);
  bool link_lost = outcome.link_lost;
  accepted = outcome.kind == SubmitOutcome::Kind::Accepted;
  if (accepted) result.sent += 1 + static_cast<uint32_t>(outcome.joined.size());
  SettleOutcome(state, item, outcome);
  if (link_lost) {
    result.link_failed = true;
    return Step::EndPass;
  }
  return Step::Next;
}

}  // namespace

const OutcomeHooks& SendCycleHooks() { return kHooks; }

int32_t NextRetryCount(int32_t loaded, int32_t max_attempts, bool hold) {
  int32_t next = loaded < 0 ? 1 : loaded + 1;
  if (hold && next >= max_attempts) next = max_attempts > 0 ? max_attempts - 1 : 0;
  return next;
}

void SettleOutcome(ConnectionThreadState& state, SendItem& item, SubmitOutcome& outcome) {
  bool pending = false;
  switch (outcome.kind) {
    case SubmitOutcome::Kind::Accepted:
      SettleAccepted(item.message, state.connection, outcome.smsc_message_id, outcome.sender,
                     kHooks);
      for (ClaimedMessage& segment : outcome.joined) {
        SettleAccepted(segment, state.connection, outcome.smsc_message_id, outcome.sender, kHooks);
      }
      break;
    case SubmitOutcome::Kind::Failed: {
      auto settle = [&](ClaimedMessage& message) {
        int32_t count = message.record.RetryCount;
        bool final = outcome.final ||
                     (!outcome.hold && IsRetryCountExhausted(count, state.retry_max_attempts));
        if (final) {
          SettleFinalFailure(message, state.connection, outcome.error_text, outcome.failure_code,
                             kHooks);
          return false;
        }
        SettleTemporaryFailure(message, state.connection, outcome.error_text,
                               NextRetryCount(count, state.retry_max_attempts, outcome.hold),
                               kHooks);
        return true;
      };
      pending = settle(item.message);
      for (ClaimedMessage& segment : outcome.joined) settle(segment);
      break;
    }
    case SubmitOutcome::Kind::Untouched:
      pending = true;
      item.message.file.Close();
      for (ClaimedMessage& segment : outcome.joined) segment.file.Close();
      break;
    case SubmitOutcome::Kind::TakenOver:
      // The connection settles the file and releases the lock itself.
      return;
  }
  ReleaseSARLock(state.connection, pending, item.lock);
}

PassResult RunQueuePass(ConnectionThreadState& state, MessageSubmitter& submitter) {
  const GlobalSettings& settings = Settings();
  uint32_t threshold = settings.UserQueueThreshold == 0 ? 10 : settings.UserQueueThreshold;
  PassResult result;
  SkipQClearMarks(state.skip);
  OutboundQueueScan& scan = state.scan;
  // Taken before the listing: a file published after it ends the wait that
  // follows an empty pass.
  state.activity_seen = QueueActivityCount();
  scan.BeginPass();
  bool end = false;
  std::string name;
  std::string path;
  while (!end && scan.NextDirectory()) {
    const QueueDirectory& dir = scan.directory();
    if (IsOtherRouteQueue(dir.top, state.route_name, state.connection, state.primary_connection,
                          state.primary_route)) {
      continue;
    }
    uint32_t sent_here = 0;
    uint32_t since_checks = 0;
    while (scan.NextFile(name, path)) {
      if (settings.Debug2) DebugLog(state.connection.c_str(), name.c_str());
      if (SkipQFind(state.skip, path)) continue;
      bool accepted = false;
      if (HandleFile(state, submitter, dir, name, path, result, accepted) == Step::EndPass ||
          ShouldLeaveBranch(state)) {
        end = true;
        break;
      }
      if (!accepted) continue;
      ++sent_here;
      if (++since_checks >= kChecksEvery) {
        since_checks = 0;
        RunPeriodicChecks(state);
        if (ShouldLeaveBranch(state)) {
          end = true;
          break;
        }
      }
      if (!dir.name.empty() && sent_here > threshold) {
        scan.LeaveDirectory();
        result.work_left = true;
        break;
      }
    }
    if (end) break;
    RunPeriodicChecks(state);
    if (ShouldLeaveBranch(state)) end = true;
  }
  if (!result.link_failed) SkipQClean(state.skip);
  SkipQSort(state.skip);
  return result;
}

}  // namespace gw
