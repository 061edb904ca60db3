// Retry policy: per-connection retry settings, waits, final-failure rules
// and reject-code lists.
#include "gateway/message/retry_policy.h"

#include <algorithm>
#include <cstdio>

#include "common/queue/retry_schedule.h"
#include "common/strings/strings.h"
#include "gateway/core/connection_tables.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file_identity.h"
#include "platform/thread.h"

namespace gw {
namespace {

// The [ORVIK] reject list is cut to this many characters before it is matched, so an entry that
// crosses the cut is compared in its cut form.
constexpr size_t kMaxRejectList = 500;

// Builds the lookup that common's retry arithmetic calls for each key it needs; every key goes
// through GetRetrySetting, so the connection's section wins over [ORVIK]. The lambda holds the
// view, so the connection text must outlive the lookup; each caller here uses it only within its
// own call.
common::RetrySettingLookup Lookup(std::string_view connection) {
  return [connection](std::string_view key) { return GetRetrySetting(connection, key); };
}

// Reads key through the connection's lookup and returns def when it is unset; the header gives a
// value that is not a number as 0.
int64_t SettingOr(std::string_view connection, std::string_view key, int64_t def) {
  return common::RetrySettingOr(Lookup(connection), key, def);
}

// Reject lists are read from [ORVIK] only and never from a connection's section.
bool IsRejectCode(std::string_view key, int64_t code, bool smpp) {
  std::string list = pradlo::SMSIniGetProfileString("ORVIK", key);
  if (list.size() > kMaxRejectList) list.resize(kMaxRejectList);
  return IsRejectCodeInList(list, code, smpp);
}

}  // namespace

// An empty connection skips the section lookup. An empty value in the section falls through to
// [ORVIK] as well, since it cannot be told from a missing key.
std::string GetRetrySetting(std::string_view connection, std::string_view key) {
  std::string value;
  if (!connection.empty()) value = pradlo::SMSIniGetProfileString(FormatLinkName(connection), key);
  if (value.empty()) value = pradlo::SMSIniGetProfileString("ORVIK", key);
  return value;
}

bool IsRetryDue(int32_t retry_count, const QueueTime& last_retry, std::string_view connection) {
  return common::IsRetryDue(retry_count, last_retry, Lookup(connection));
}

int32_t GetRetryMaxAttempts(std::string_view connection) {
  return static_cast<int32_t>(SettingOr(connection, "RetryMaxAttempts", kDefaultRetryMaxAttempts));
}

bool IsPastRetryMaxAge(const plat::File& file, std::string_view connection,
                       const QueueTime& first_attempt) {
  plat::FileIdentity identity;
  // When the file's identity cannot be read the message is never treated as too old.
  if (!plat::GetFileIdentity(file, identity)) return false;
  // Nanoseconds are cut to whole seconds.
  int64_t since = identity.mtime_ns / 1'000'000'000;
  // A file rewritten just now but first tried 1441 minutes ago takes its age from the first
  // attempt, so it is past the default 1440 minutes.
  if (!first_attempt.IsZero()) since = std::min(since, QueueTimeToEpoch(first_attempt));
  return common::IsPastRetryMaxAgeSince(since, Lookup(connection));
}

bool IsDelayElapsed(uint32_t minutes, const QueueTime& time) {
  if (minutes == 0 || time.IsZero()) return true;
  // int64 arithmetic keeps minutes * 60 from wrapping in 32 bits; for 5 minutes and a time 60 s
  // ago this is false, and for 301 s ago it is true.
  return plat::NowEpochSeconds() >= QueueTimeToEpoch(time) + int64_t{minutes} * 60;
}

int64_t GetInitialRetryTime(uint32_t failed_starts, std::string_view connection) {
  return common::GetInitialRetryTime(failed_starts, Lookup(connection));
}

bool IsSMPPRejectErrorCode(int64_t code) { return IsRejectCode("SMPPRejectErrorCodes", code, true); }
bool IsUCPRejectErrorCode(int64_t code) { return IsRejectCode("UCPRejectErrorCodes", code, false); }
bool IsCIMDRejectErrorCode(int64_t code) { return IsRejectCode("CIMDRejectErrorCodes", code, false); }

// Splits the list on ',' or ';', trims each entry, and tests it against the code's text; the first
// match wins.
bool IsRejectCodeInList(std::string_view list, int64_t code, bool smpp) {
  char written[24];
  // SMPP codes are written in uppercase hexadecimal with no leading zeros (0x0B gives "B"), the
  // others in decimal; a negative code becomes a large unsigned value.
  std::snprintf(written, sizeof written, smpp ? "%X" : "%u", static_cast<uint32_t>(code));
  bool own_failure = code >= -3 && code <= -1;
  size_t pos = 0;
  // The loop runs up to pos == size so the entry after the last separator is still read; pos = end
  // + 1 then passes size and ends it.
  while (pos <= list.size()) {
    size_t end = list.find_first_of(",;", pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = common::TrimRightView(list.substr(pos, end - pos));
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    pos = end + 1;
    if (entry.empty()) continue;
    if (common::EqualsNoCase(entry, "All")) {
      if (own_failure) continue;
      // Throttling and queue-full statuses are not caught by "All", but they still match when
      // listed by their own code.
      if (smpp && (code == 0x14 || code == 0x58)) continue;
      return true;
    }
    if (smpp) {
      if (common::StartsWithNoCase(entry, "0x")) entry.remove_prefix(2);
      while (entry.size() > 1 && entry.front() == '0') entry.remove_prefix(1);
      if (common::EqualsNoCase(entry, written)) return true;
    } else if (entry == written) {
      return true;
    }
  }
  return false;
}

bool IsRetryCountExhausted(int32_t retry_count, int32_t max_attempts) {
  // The widening keeps retry_count + 1 from overflowing; with 20 and 20 the result is 20 < 21,
  // which is exhausted.
  return int64_t{max_attempts} < int64_t{retry_count} + 1;
}

bool IsFinalSmppFailure(int64_t status, int32_t retry_count, int32_t max_attempts,
                        bool past_max_age) {
  // The reject list and the age are checked first, so a 0x58 named outright in the list, or a
  // message that is too old, is final despite the line after.
  if (IsSMPPRejectErrorCode(status) || past_max_age) return true;
  if (status == 0x58 || status == 0x14) return false;
  // These statuses are final at once, whatever the count.
  if (status == 0x0A || status == 0x0B || status == 0x66) return true;
  return IsRetryCountExhausted(retry_count, max_attempts);
}

}  // namespace gw
