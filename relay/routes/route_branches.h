// The protocol branches of the route workers: a table from protocol to the
// function that sends one batch of a message's recipients and an optional
// hook run when the worker closes an idle kept connection. relay/app fills
// it at start (SetRouteBranch) before the workers start; a protocol without
// a function ends each batch as a connection failure, logged as "<protocol>
// routes are not available in this build", and the entry stays queued.
//
// A branch reports what became of its request only through the outcome
// routines below, which keep the worker's counters, the entry's [Recipients]
// and the logs and counters of deliveries the same for every protocol.
#pragma once

#include <string>
#include <string_view>

#include "relay/routes/route_types.h"

namespace relay {

// Sends the batch; server is the route's Server for the branch to cut apart.
using RouteBatchFn = void (*)(RouteWorkerState& state, RouteMessage& message,
                              const RouteBatch& batch, std::string server);
// Runs before the worker closes a kept connection that has been idle too
// long (MM4 says "QUIT").
using RouteCloseFn = void (*)(RouteWorkerState& state);

struct RouteBranch {
  RouteBatchFn batch = nullptr;
  RouteCloseFn close = nullptr;
};

void SetRouteBranch(RouteProtocol protocol, RouteBranch branch);
RouteBranch GetRouteBranch(RouteProtocol protocol);

// ---- Outcomes of a request --------------------------------------------------

// Success: per recipient a transaction line (event, "VASP:<route>", sender,
// recipient, "OK", file name, size), the key deleted, AccountingMMSOut when
// the event is "MMSOUT"; once: CheckVaspOutQuota, MMSOUT-VASP and the
// route's day counter by the count, ProgressCount + 1, RetryErrors 0.
void RouteBatchSucceeded(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch,
                         std::string_view event, size_t size);
// Permanent failure: per recipient not yet finished a "Rejected" report to
// the sender (not for reports) with status_text, the key deleted, a
// transaction line with error as status, AccountingMMSOutFailed; then
// ProgressCount + 1, RetryErrors 0, LastError cleared.
void RouteBatchFailed(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch,
                      std::string_view error, size_t size, std::string_view status_text);
// One recipient failed for good: a "Rejected" report to the sender (not
// for reports) with status_text, the key deleted, a transaction line with
// text as status and size, AccountingMMSOutFailed.
void FailRouteRecipient(RouteWorkerState& state, RouteMessage& message, size_t i, std::string_view text,
                        size_t size, std::string_view status_text);
// Temporary failure: LastError, RetryErrors + 1, ConnectErrors 0.
void RouteTemporaryFailure(RouteWorkerState& state, std::string_view error);
// Connection failure: LastError, ConnectErrors + 1, and the current
// message's connect_failed set.
void RouteConnectionFailure(RouteWorkerState& state, std::string_view error);

// The DisableDeliveryReport drop every branch calls first for a report
// (types 0x86 to 0x88): when the route carries no reports, each recipient's
// key is deleted with a line (event, "VASP:<route>", sender, recipient,
// "FAILED", file name, 16) and ProgressCount + 1. True when dropped.
bool DropReportIfDisabled(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch);

// The event of a report's transaction lines: "MMSOUT-DeliveryReport" for
// 0x86, "MMSOUT-ReadReport" for 0x87 and 0x88, else "MMSOUT".
const char* RouteEventName(uint8_t message_type);

// LastError as kept: at most 499 characters, cut at its first control
// character (DEL too).
std::string BoundedError(std::string_view text);

}  // namespace relay
