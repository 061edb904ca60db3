// The calls of the report writers. See the header.
#include "relay/notify/report_calls.h"

#include <mutex>

#include "relay/accounts/accounting.h"
#include "relay/accounts/quotas.h"
#include "relay/routing/outbound_routing.h"

namespace relay {
namespace {

ReportCalls DefaultCalls() {
  ReportCalls calls;
  calls.accounting = [](const MmsAccountingEvent& e, std::string_view request) {
    MMSAccountingCallback(e.event, e.account, e.address, e.message_id, e.size, e.route, e.vasp_sender, request);
  };
  calls.pre_authorise = [](std::string_view event, std::string_view account, std::string_view address,
                           uint32_t count, uint64_t size, std::string_view sender, std::string_view request,
                           std::string* error) {
    return MMSPreAuthCallback(event, account, address, count, size, sender, request, error);
  };
  calls.route_address = [](std::string_view account, std::string& address) {
    MMSRoutingCallback(account, address, "", "", 0);
  };
  calls.check_quota = [](std::string_view account, uint32_t count, std::string* reason) {
    return CheckMmsMessageQuota(account, count, true, reason);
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
