// The relay's readers of the shared retry policy.
#include "relay/routes/retry_schedule.h"

#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace relay {

// An empty [QUIB] value, whether the key is set or not, falls through to [ORVIK], so a blank
// [QUIB] key cannot hide an [ORVIK] value.
std::string GetRouteRetrySetting(std::string_view key) {
  std::string value = pradlo::QuibIniGetProfileString("QUIB", key);
  if (value.empty()) value = pradlo::SMSIniGetProfileString("ORVIK", key);
  return value;
}

// The function itself serves as the lookup, so each common calculation rereads the settings at the
// moment it runs.
common::RetrySettingLookup RouteRetryLookup() { return GetRouteRetrySetting; }

bool IsRetryDue(int32_t retry_count, const common::QueueTime& last_retry) {
  return common::IsRetryDue(retry_count, last_retry, RouteRetryLookup());
}

bool IsPastRetryMaxAge(const std::string& path) {
  int64_t born = plat::FileBirthTime(path);
  // A negative birth time means the time could not be read, and such an entry is never treated as
  // too old.
  if (born < 0) return false;
  return common::IsPastRetryMaxAgeSince(born, RouteRetryLookup());
}

int64_t GetInitialRetryTime(uint32_t failed_attempts) {
  return common::GetInitialRetryTime(failed_attempts, RouteRetryLookup());
}

uint32_t GetRouteRetryLimit() {
  // A source counts only when its value parses above zero; a zero or negative value moves on to
  // the next source, with 20 as the last resort.
  int32_t limit = common::DecimalValue(pradlo::QuibIniGetProfileString("QUIB", "RetryMaxAttempts"));
  if (limit <= 0) limit = common::DecimalValue(pradlo::QuibIniGetProfileString("QUIB", "VASPQRetryMaxAttempts"));
  if (limit <= 0) limit = common::DecimalValue(pradlo::SMSIniGetProfileString("ORVIK", "RetryMaxAttempts"));
  if (limit <= 0) limit = 20;
  return static_cast<uint32_t>(limit);
}

}  // namespace relay
