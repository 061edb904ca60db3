// The calls the report and reply writers make into accounting, routing and
// quotas, as one replaceable set: the relay's own (MMSAccountingCallback,
// MMSPreAuthCallback, MMSRoutingCallback, CheckMmsMessageQuota as a check: the delivery
// of what is sent counts it)
// by default, other bodies in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace relay {

struct MmsAccountingEvent {
  std::string event;        // "MMSRetrieve", "MMSDeliveryReport"
  std::string account;      // the sending account or address
  std::string address;      // the recipient
  std::string message_id;
  uint64_t size = 0;
  std::string route;        // the provider route of a "/TYPE=VASP:" sender
  std::string vasp_sender;
};

struct ReportCalls {
  // The accounting callback; no result.
  std::function<void(const MmsAccountingEvent& event, std::string_view request)> accounting;
  // Pre-authorisation of event for address (sender and size given); false
  // refuses, with the reason in error when there is one.
  std::function<bool(std::string_view event, std::string_view account, std::string_view address,
                     uint32_t count, uint64_t size, std::string_view sender,
                     std::string_view request, std::string* error)>
      pre_authorise;
  // Gives a phone-number address its "/TYPE=" route in place.
  std::function<void(std::string_view account, std::string& address)> route_address;
  // True when account may send count more messages.
  std::function<bool(std::string_view account, uint32_t count, std::string* reason)> check_quota;
};

// The set in use (the defaults until replaced).
const ReportCalls& GetReportCalls();
// Replaces the set; an empty member keeps its default. Call at start or in
// tests, before any report is written.
void SetReportCalls(const ReportCalls& calls);
// Back to the defaults.
void ResetReportCalls();

}  // namespace relay
