// The calls of the report writers. See the header.
#include "relay/notify/report_calls.h"

#include <mutex>

#include "relay/core/debug_log.h"

namespace relay {
namespace {

// Stand-ins until the accounting, routing and quota rooms offer these calls:
// replace each body by its call there.
ReportCalls DefaultCalls() {
  ReportCalls calls;
  calls.accounting = [](const MmsAccountingEvent&, std::string_view) {};
  calls.pre_authorise = [](std::string_view, std::string_view, std::string_view, uint32_t, uint64_t,
                           std::string_view, std::string_view, std::string* error) {
    DebugLog("MMSPreAuthCallback", "MMSPreAuthCallback not available");
    if (error != nullptr) *error = "MMSPreAuthCallback not available";
    return false;
  };
  calls.route_address = [](std::string_view, std::string&) {};
  calls.check_quota = [](std::string_view, uint32_t, std::string* reason) {
    DebugLog("CheckMmsMessageQuota", "CheckMmsMessageQuota not available");
    if (reason != nullptr) *reason = "CheckMmsMessageQuota not available";
    return false;
  };
  return calls;
}

std::mutex g_mutex;
ReportCalls g_calls = DefaultCalls();

}  // namespace

const ReportCalls& GetReportCalls() {
  // Set only at start or in tests, before any writer runs.
  return g_calls;
}

void SetReportCalls(const ReportCalls& calls) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ReportCalls merged = DefaultCalls();
  if (calls.accounting) merged.accounting = calls.accounting;
  if (calls.pre_authorise) merged.pre_authorise = calls.pre_authorise;
  if (calls.route_address) merged.route_address = calls.route_address;
  if (calls.check_quota) merged.check_quota = calls.check_quota;
  g_calls = std::move(merged);
}

void ResetReportCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls = DefaultCalls();
}

}  // namespace relay
