// The MM4 branch of the route workers: a queued m-delivery-ind (0x86)
// becomes an MM4_delivery_report.REQ, a read report (0x87, 0x88) an
// MM4_read_reply_report.REQ and any other message an MM4_forward.REQ
// (mm4_mail.h), sent by one SMTP transaction (mm4_session.h); the outcome
// goes back through the route outcome helpers (route_branches.h), which
// update the entry's [Recipients] in VASPQ/. relay/app registers it for
// Protocol=MM4 with SetRouteBranch. Runs on the worker's thread.
#pragma once

#include <string>

#include "relay/routes/route_types.h"

namespace relay {

// The RouteBatchFn of MM4 routes.
void SendMm4Batch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server);

// The RouteCloseFn of MM4 routes: "QUIT" before an idle kept connection
// is closed.
void CloseMm4Route(RouteWorkerState& state);

}  // namespace relay
