// The receipt worker: ThreadProcessInboundReceipts.
#include "gateway/inbound/receipts.h"

#include <atomic>

#include "common/queue/queue_file_claim.h"
#include "gateway/accounts/accounting.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/process_state.h"
#include "gateway/core/settings.h"
#include "gateway/core/statistics.h"
#include "gateway/core/thread_registry.h"
#include "gateway/inbound/inbound.h"
#include "gateway/inbound/inbound_files.h"
#include "gateway/inbound/inbound_routing.h"
#include "gateway/inbound/inbound_threads.h"
#include "gateway/inbound/inbound_udh.h"
#include "gateway/inbound/two_way.h"
#include "gateway/message/queue_outcome.h"
#include "gateway/message/retry_policy.h"
#include "libs/pradlo/pradlo.h"
#include "platform/thread.h"

namespace gw {

namespace {

constexpr char kTag[] = "ThreadProcessInboundReceipts";
// The SMSC's id is cut to this many characters for log lines and for the accounting event's
// original-id field; the full id is still used for the look-up.
constexpr size_t kLoggedSmscIdLength = 14;
constexpr uint32_t kPassPauseMs = 1000;

// Done needs no handing on; each other outcome decides which SMS-IN user the receipt is delivered
// to after processing.
enum class Outcome { Done, HttpError, NoCommand, NotCompleted };

// Receipts that wait for the SQL store are logged at most this often, so
// that a long outage with many of them does not flood the debug log.
constexpr int64_t kStoreWaitLogSeconds = 60;
// Zero means no wait has been logged yet, so the first store failure is always logged.
std::atomic<int64_t> g_store_wait_logged{0};

void LogStoreWait(const std::string& smsc_id, const std::string& connection) {
  const int64_t now = plat::NowEpochSeconds();
  int64_t last = g_store_wait_logged.load();
  if (last != 0 && now - last < kStoreWaitLogSeconds) return;
  // If another thread updated the stamp after the load, the exchange fails and only that thread
  // logs. For example, with the last log at 100 s, a failure at 130 s is silent and one at 161 s
  // is logged.
  if (!g_store_wait_logged.compare_exchange_strong(last, now)) return;
  DebugLogF(kTag,
            "Receipt message id = %s for %s: the SQL store did not answer; the receipt waits for it",
            smsc_id.c_str(), connection.c_str());
}

}  // namespace

std::string ReplaceReceiptTextId(std::string_view text, std::string_view id) {
  if (text.substr(0, 3) != "id:") return std::string(text);
  size_t end = 3;
  while (end < text.size() && static_cast<unsigned char>(text[end]) > 32) ++end;
  // For example, "id:abc sub:1" with id "Q9" stops at end = 6 and gives "id:Q9 sub:1".
  return "id:" + std::string(id) + std::string(text.substr(end));
}

bool ProcessReceiptFile(const std::string& root, const std::string& relative,
                        TwoWayRunner& runner) {
  std::string path = root + relative;
  TwoWaySettings settings = ReadTwoWaySettings();
  plat::File file;
  // A file claimed by another worker is left for a later pass.
  if (!ClaimInboundFile(path, file)) return false;
  DebugLogF(kTag, "Processing %s...", relative.c_str());

  TwoWayMessage two_way;
  FileDateTime(file, two_way.date, two_way.time);

  std::string content;
  if (!file.ReadAll(content)) return false;
  SmsMessage message;
  ParseSMSMessage(content, message);
  std::string smsc_id = message.ReceiptMessageId.substr(0, kLoggedSmscIdLength);

  // RetryCount 0 means no look-up has been retried, so the first look-up happens at once; after
  // that, an early visit leaves the file untouched.
  if (message.RetryCount != 0 &&
      !IsDelayElapsed(static_cast<uint32_t>(message.RetryCount), message.LastRetryTime)) {
    return false;
  }

  // A receipt without an SMSC id counts as resolved and is processed at once.
  bool resolved = true;
  if (!message.ReceiptMessageId.empty()) {
    pradlo::MessageIdTexts texts;
    int64_t added = 0;
    const pradlo::MessageIdLookup lookup =
        pradlo::SMSCMessageIdFind(message.ModemName, message.ReceiptMessageId, texts, added);
    if (lookup == pradlo::MessageIdLookup::StoreFailed) {
      // The store could not be asked: that says nothing about the id, so it
      // is no look-up of the four; the receipt waits until the store answers.
      LogStoreWait(smsc_id, message.ModemName);
      return false;
    }
    if (lookup == pradlo::MessageIdLookup::Found) {
      // Stored at submit time: our message id, the submitting account, and
      // the message's sender and recipient (the receipt goes to the sender).
      message.ReceiptMessageId = texts.text1;
      message.RouteToLocalUser = texts.text2;
      // Only texts stored non-empty replace the receipt's numbers.
      if (!texts.text3.empty()) message.PhoneNumber = texts.text3;
      if (!texts.text4.empty()) message.Sender = texts.text4;
      // The text's leading id is swapped as well, so it matches ReceiptMessageId.
      message.Data = ReplaceReceiptTextId(message.Data, texts.text1);
    } else {
      DebugLogF(kTag, "Receipt message id = %s not in database for %s", smsc_id.c_str(),
                message.ModemName.c_str());
      resolved = false;
    }
  }
  // RetryCount goes from 0 to 1, 2 and 3 across failed look-ups; at 3 the receipt goes on
  // unresolved, so there are four look-ups in all.
  if (!resolved && message.RetryCount < kMaxReceiptRetries) {
    std::string section = "[ErrorDetail]\r\nRetryCount=" +
                          std::to_string(message.RetryCount + 1) + "\r\nLastRetryTime=" +
                          GetTimeStampNow() + "\r\n";
    // If the rewrite fails, the failure is only logged and the old counter stays, so the same
    // look-up is made again later.
    if (!common::RewriteClaimedFile(file, 0, ReplaceErrorDetail(content, section))) {
      DebugLogF(kTag, "Error rewriting %s", relative.c_str());
    }
    return false;
  }

  SmsDetails details = DetailsOf(message);
  LogSmsIn(message.Sender, message.ModemName, message.PhoneNumber, details,
           message.ReceiptMessageId, smsc_id);
  if (Settings().AccountingExtended) {
    AccountingEvent event;
    event.receipt_message_id = message.ReceiptMessageId;
    event.receipt_message_id_orig = smsc_id;
    event.connection = message.ModemName;
    SMSAccountingCallback("SMSIN", AccountingFieldsOf(message, message.RouteToLocalUser), event);
  }

  Outcome outcome = Outcome::Done;
  std::string user;
  // The account that sent the message, never the owner of its number.
  if (!FindReceiptRoute(message.RouteToLocalUser, user)) message.RouteToLocalUser.clear();
  if (!user.empty()) {
    // A failed delivery to the account becomes NotCompleted, so the receipt is still handed on to
    // the inbound user.
    if (!DeliverReceivedSMS(message, user, path)) outcome = Outcome::NotCompleted;
  } else {
    FillTwoWayMessage(message, ParseInboundUdh(message.UDH).octets, relative, two_way);
    TwoWayCommand command;
    if (!GetProgramToExecute(two_way, command)) {
      outcome = Outcome::NoCommand;
    } else {
      switch (runner.Run(command, two_way, settings)) {
        case TwoWayOutcome::Done:
          outcome = Outcome::Done;
          break;
        case TwoWayOutcome::HttpError:
          outcome = Outcome::HttpError;
          break;
        case TwoWayOutcome::NotCompleted:
          outcome = Outcome::NotCompleted;
          break;
      }
    }
  }

  // The mapping is: HttpError goes to "~SMSIN::BAD", NoCommand to "~SMSIN::SMS", and NotCompleted
  // to kInboundUser, which also counts the receipt in the SMS-IN queue size.
  bool handed_on = true;
  switch (outcome) {
    case Outcome::HttpError:
      handed_on = DeliverReceivedSMS(message, "~SMSIN::BAD", path);
      break;
    case Outcome::NoCommand:
      handed_on = DeliverReceivedSMS(message, "~SMSIN::SMS", path);
      break;
    case Outcome::NotCompleted:
      handed_on = DeliverReceivedSMS(message, kInboundUser, path);
      if (handed_on) AddStatistic(kStatSmsInQSize, 1);
      break;
    case Outcome::Done:
      break;
  }
  // The file is deleted only after any handing on has succeeded; otherwise it stays and is
  // processed again at a later pass.
  if (!handed_on) {
    DebugLogF(kTag, "Processing incomplete %s...", relative.c_str());
    return false;
  }
  DebugLogF(kTag, "Processing complete %s...", relative.c_str());
  DeleteInboundFile(file);
  SubtractStatistic(kStatSmsRcptQSize, 1);
  return true;
}

int RunReceiptPass(TwoWayRunner& runner) {
  return WalkInboundDirectory("*.RCT",
                              [&runner](const std::string& root, const std::string& relative) {
                                return ProcessReceiptFile(root, relative, runner);
                              });
}

void ThreadProcessInboundReceipts(int first) {
  ThreadFrame frame(kTag);
  (void)first;
  TwoWayRunner runner(kTag);
  while (!StopRequested()) {
    RunReceiptPass(runner);
    // Checked again so that a stop request does not wait out the pause.
    if (StopRequested()) break;
    SleepUnlessStopping(kPassPauseMs);
    runner.AfterPass();
  }
}

}  // namespace gw
