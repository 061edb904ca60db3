// Delivery of an account's queued messages to its receiver sessions.
#include "gateway/submit/smpp/smpp_server_delivery.h"

#include <cerrno>

#include "common/queue/queue_file_claim.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/pacing.h"
#include "gateway/core/process_state.h"
#include "gateway/core/protocol_binding.h"
#include "gateway/message/queue_file.h"
#include "gateway/message/queue_outcome.h"
#include "gateway/message/queue_walk.h"
#include "gateway/message/retry_policy.h"
#include "gateway/net/sockets.h"
#include "gateway/submit/smpp/smpp_server_accounts.h"

namespace gw {
namespace {

// Source name given to every DebugLogF line of this file.
constexpr char kTag[] = "ThreadProcessSMPPConnection";
// Longest extra-parameter text handed to the engine. Text that would pass it is dropped whole,
// never cut.
constexpr size_t kMaxDeliveryExtra = 749;
constexpr uint32_t kQueueFull = 0x14;
constexpr uint32_t kThrottled = 0x58;
// Statuses from this value up are counted as retryable, along with kThrottled and kQueueFull.
constexpr uint32_t kEngineCodes = 0xFFFF0000u;

// A value inside an item: a ';' would start an item of its own.
std::string ItemValue(const std::string& value) {
  // Example: "W;X" becomes "W_X", so it stays one item.
  std::string out = value;
  for (char& c : out) {
    if (c == ';') c = '_';
  }
  return out;
}

void AddItem(std::string& extra, const std::string& item) {
  // The "; " separator is counted only when extra already holds an item. An item that would push
  // the total past 749 is skipped whole, and a later, shorter item may still fit.
  const size_t added = item.size() + (extra.empty() ? 0 : 2);
  if (extra.size() + added > kMaxDeliveryExtra) return;
  if (!extra.empty()) extra += "; ";
  extra += item;
}

// Keeps the claimed file with one more failed attempt on record.
void KeepForRetry(plat::File& file, const std::string& path, int32_t retry_count) {
  // Reads the whole claimed file and rewrites it from offset 0 with its [ErrorDetail] section
  // replaced, keeping the message keys. RetryCount goes up by one and LastRetryTime becomes now,
  // which IsRetryDue later checks. If ReadAll fails the rewrite is not tried. Either failure is
  // only logged, and the file is closed in every case.
  std::string content;
  const std::string section = "[ErrorDetail]\r\nRetryCount=" + std::to_string(retry_count + 1) +
                              "\r\nLastRetryTime=" + GetTimeStampNow() + "\r\n";
  if (!file.ReadAll(content) ||
      !common::RewriteClaimedFile(file, 0, ReplaceErrorDetail(content, section))) {
    DebugLogF(kTag, "Error %d writing the retry state of %s", errno, path.c_str());
  }
  file.Close();
}

// The SMSOUT line of a message that leaves the account's queue without
// reaching the client. Its routing into the queue logged "OK --
// LocalUser:<account>" for the same file; this line tells how it ended.
void LogNotDelivered(const std::string& path, const SmsMessage& r, const std::string& account,
                     std::string_view error_text) {
  // The log line names the submitting user, or the modem name when the message has no submit user.
  const std::string who = r.SubmitUser.empty() ? r.ModemName : r.SubmitUser;
  const std::string status = std::string(error_text) + " -- LocalUser:" + account;
  LogSmsOut(common::GetFileNameFromPath(path), who, r.PhoneNumber, status, DetailsOf(r), "", "",
            r.Sender);
}

}  // namespace

bool IsRetryableDeliveryStatus(uint32_t status) {
  // Every other non-zero status makes DeliverQueuedMessages delete the message.
  return status == kThrottled || status == kQueueFull || status >= kEngineCodes;
}

std::string DeliveryExtraParameters(const std::string& smpp_options,
                                    const std::string& service_type,
                                    const std::string& smsc_route) {
  // An SMPPOptions text over 749 characters is dropped whole, while ServiceType and SMSCRouteInfo
  // may still be added. Example: 750 'o' with service type "A" gives "ServiceType=A".
  std::string extra = smpp_options.size() <= kMaxDeliveryExtra ? smpp_options : std::string();
  if (!service_type.empty()) AddItem(extra, "ServiceType=" + ItemValue(service_type));
  if (!smsc_route.empty()) AddItem(extra, "SMSCRouteInfo=" + ItemValue(smsc_route));
  return extra;
}

SmppDeliveryWalk DeliverQueuedMessages(plat::Socket socket, FerloSession* ssl,
                                       const std::string& account, SmppAccountState* state) {
  SmppDeliveryWalk outcome;
  // Without the bound engine nothing can be sent, so every file stays and the outcome is empty.
  const LurvinApi* api = Lurvin();
  if (api == nullptr) return outcome;
  const std::string root = GetUserQueueDirectory(account);
  const int32_t max_attempts = GetRetryMaxAttempts("");
  QueueWalk walk;
  if (!QueueFindFirst(walk, root, "*.REQ")) return outcome;
  do {
    // Checked before each file, so a stopping program leaves the remaining files queued.
    if (StopRequested()) break;
    const std::string path = root + walk.result;
    plat::File file;
    // A file that is not claimed here, for example one another receiver session of the account
    // holds, is skipped.
    if (common::ClaimQueueFile(path, file) != common::ClaimResult::Claimed) continue;
    SmsMessage r;
    if (!LoadSMSMessage(file, r)) continue;  // left for a later walk
    // The comparison is strictly greater. With a limit of 20, a file at RetryCount 20 is still
    // tried and one at 21 is deleted unsent.
    if (r.RetryCount > max_attempts) {
      DebugLogF(kTag, "Deleting %s for %s after %d attempts to deliver it", path.c_str(),
                account.c_str(), r.RetryCount);
      LogNotDelivered(path, r, account,
                      "Not accepted after " + std::to_string(r.RetryCount) + " attempts");
      common::DeleteClaimedFile(file);
      continue;
    }
    // A file that is not yet due is left unchanged for a later walk.
    if (!IsRetryDue(r.RetryCount, r.LastRetryTime, "")) continue;
    // A receipt of a message sent without a sender has no recipient; it is
    // delivered with an empty destination address, which deliver_sm allows.
    if (r.PhoneNumber.empty() && (r.MessageFlags & kFlagIsReceipt) == 0) {
      DebugLogF(kTag, "Deleting %s: it has no recipient", path.c_str());
      common::DeleteClaimedFile(file);
      continue;
    }
    const std::string extra = DeliveryExtraParameters(r.SMPPOptions, r.ServiceType, r.SMSCRoute);
    const uint32_t status = api->SMPPServerSubmitMessage(
        socket, ssl, account.c_str(), r.Sender.c_str(), r.PhoneNumber.c_str(), r.PID, r.DCS,
        r.UDH.c_str(), r.Data.c_str(), r.MessageFlags, r.Binary ? 1 : 0,
        r.ReceiptMessageId.c_str(), 0, extra.c_str());
    // Success deletes the file, refreshes the socket's activity and counts the delivery on the
    // account state (when given) and on the walk's outcome.
    if (status == 0) {
      common::DeleteClaimedFile(file);
      TouchSocketActivity(socket);
      if (state != nullptr) state->delivered.fetch_add(1);
      ++outcome.delivered;
    } else if (IsRetryableDeliveryStatus(status)) {
      // The file keeps its message with one more attempt recorded. The walk goes on to the next
      // file unless the link is gone.
      KeepForRetry(file, path, r.RetryCount);
      outcome.retried = true;
      // The link counts as lost on the engine's link or not-bound status, or when
      // WaitForSocketData returns 0. The walk then stops, so the files not yet reached stay
      // queued.
      if (status == LURVIN_ERR_LINK || status == LURVIN_ERR_NOT_BOUND ||
          WaitForSocketData(socket) == 0) {
        outcome.link_lost = true;
        break;
      }
    } else {
      // Any other non-zero status is final: the failure is logged with the engine's text for it
      // and the file is deleted.
      DebugLogF(kTag, "Deleting %s: the client refused it with status 0x%08X", path.c_str(),
                status);
      LogNotDelivered(path, r, account, api->SMPPErrorText(status));
      common::DeleteClaimedFile(file);
    }
  } while (QueueFindNext(walk));
  // Reached after a normal end and after either break.
  QueueFindClose(walk);
  return outcome;
}

}  // namespace gw
