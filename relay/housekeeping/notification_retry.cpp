// Retries of MMS notifications that no handset has fetched: the push is
// queued again for the gateway as binary SMS request files.
#include <cctype>
#include <cstdio>
#include <thread>

#include "common/strings/dates.h"
#include "common/queue/queue_file_writer.h"
#include "common/strings/strings.h"
#include "common/text/wap_push.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/housekeeping/housekeeping.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"
#include "relay/core/unique_names.h"
#include "relay/notify/push_handoff.h"

namespace relay {
namespace {

// Any value that DecimalValue turns into 0 or less gives zero_gives.
uint32_t QuibNumber(const char* key, uint32_t zero_gives) {
  int32_t value =
      common::DecimalValue(pradlo::QuibIniGetProfileString("QUIB", key));
  return value <= 0 ? zero_gives : static_cast<uint32_t>(value);
}

// "yyyymmddhhmmss" as far as it goes: each field takes up to its width of
// leading digits; parsing stops at the first other byte; missing fields are 0.
int64_t ParseRetryTime(std::string_view text) {
  // Widths of year, month, day, hour, minute and second; for example, "20200101000000" gives
  // 2020-01-01 00:00:00 local time.
  const size_t widths[] = {4, 2, 2, 2, 2, 2};
  int fields[6] = {0, 0, 0, 0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    size_t n = 0;
    while (n < widths[i] && pos < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[pos]))) {
      fields[i] = fields[i] * 10 + (text[pos] - '0');
      ++pos;
      ++n;
    }
    // A short field ends parsing but keeps the digits already read: "202003" gives year 2020,
    // month 3, and 0 for every later field.
    if (n < widths[i]) break;
  }
  common::CalendarTime local;
  local.year = fields[0];
  local.month = fields[1];
  local.day = fields[2];
  local.hour = fields[3];
  local.minute = fields[4];
  local.second = fields[5];
  // No year digits, as in a non-numeric LastRetry, gives -1, which the caller treats as not due.
  if (local.year == 0) return -1;
  return common::EpochFromLocal(local);
}

}  // namespace

uint32_t RetryMMSNotificationsIn(const std::string& root, const RetryPolicy& policy,
                                 int64_t now) {
  // Retries are off, so the store is not walked at all.
  if (policy.attempts == 0) return 0;
  uint32_t queued = 0;
  StoreVisitor visitor;
  visitor.status_file = [&](const StoreFile& f) {
    std::string path = f.hour_dir + f.entry.name;
    // This Scanned mark is shared with ConvertUndeliveredIn; either scan setting it stops both.
    if (pradlo::IniValueIsTrue(pradlo::IniGetString(path, "UndeliveredScan", "Scanned"))) return;
    std::string last = pradlo::IniGetString(path, "Retry", "LastRetry");
    // The wait counts from the last retry or, before the first retry, from the time the message
    // was stored.
    int64_t reference_time = last.empty() ? StoredTime(f) : ParseRetryTime(last);
    if (reference_time < 0) return;
    int32_t count_value = common::DecimalValue(pradlo::IniGetString(path, "Retry", "RetryCount"));
    uint32_t retries = count_value < 0 ? 0 : static_cast<uint32_t>(count_value);
    if (retries >= policy.attempts) return;
    // The wait, in minutes, grows linearly with the retries already made: delay 15, multiplier 1
    // and one earlier retry give 15 * 1 * 2 = 30. The 64-bit product keeps large settings from
    // wrapping.
    uint64_t wait = static_cast<uint64_t>(policy.delay) * policy.multiplier * (retries + 1);
    // A max_delay of 0 leaves the wait uncapped.
    if (policy.max_delay != 0 && wait > policy.max_delay) wait = policy.max_delay;
    if (reference_time + static_cast<int64_t>(wait) * 60 >= now) return;

    bool retried = false;
    bool all_delivered = true;
    for (const auto& [recipient, status] : pradlo::IniGetSection(path, "Recipient Status")) {
      if (common::EqualsNoCase(status, "Delivered")) continue;
      all_delivered = false;
      // A pending recipient counts as retried even with no stored PDU, so RetryCount still
      // advances for it.
      retried = true;
      std::string pdu = pradlo::IniGetString(path, "NotifyPDU", recipient);
      if (pdu.empty()) continue;
      // Only the low byte of NotifyID is used: 300 becomes 44.
      uint8_t reference = static_cast<uint8_t>(
          common::DecimalValue(pradlo::IniGetString(path, "NotifyID", recipient)));
      std::string user = pradlo::IniGetString(path, "NotifySubmitUser", recipient);
      bool own_queue = Settings().SeparateUserQueues && IsVaspAccount(user);
      std::string dir = GetGatewayQueueDirectory(own_queue ? user : std::string());
      uint32_t files =
          static_cast<uint32_t>(QueuePushRequests(dir, recipient, pdu, reference).size());
      // A failed queueing is logged but still counts as a retry, so it waits for the next delay.
      if (files == 0) {
        DebugLogF("RetryMMSNotifications", "Error queuing the notification of %s to %s",
                  path.c_str(), recipient.c_str());
      }
      queued += files;
    }
    if (retried) {
      pradlo::IniWriteString(path, "Retry", "LastRetry", common::FormatLocalTimeDigits(now));
      pradlo::IniWriteString(path, "Retry", "RetryCount", std::to_string(retries + 1));
    }
    // A file whose recipients were all delivered is marked Scanned, so neither this scan nor
    // ConvertUndeliveredIn reads it again.
    if (all_delivered) pradlo::IniWriteString(path, "UndeliveredScan", "Scanned", "Yes");
  };
  WalkStore(root, visitor);
  return queued;
}

void RetryMMSNotifications() {
  RetryPolicy policy;
  // Retries run only when NotifyRetryAttempts is positive. The delay then defaults to 15 minutes,
  // the multiplier to 1 and the cap to none.
  policy.attempts = QuibNumber("NotifyRetryAttempts", 0);
  if (policy.attempts == 0) return;
  policy.delay = QuibNumber("NotifyRetryDelay", 15);
  policy.multiplier = QuibNumber("NotifyRetryDelayMultiplier", 1);
  policy.max_delay = QuibNumber("NotifyRetryDelayMax", 0);
  RetryMMSNotificationsIn(GetQuibDataDirectory(), policy, plat::NowEpochSeconds());
}

}  // namespace relay
