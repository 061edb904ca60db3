// A route worker's modem and dial-up connection, taken from vadrin's shared
// modem pool and dialler (common/runtime/vadrin_api.h) and kept from batch to batch
// in RouteWorkerState: giving them up when another user asks for the modem,
// after connection failures and at the worker's end, and the modem reset
// every fifth connection failure. Every step logs its "Before ..." and
// "After ..." lines under the worker's tag. Nothing here when vadrin is not
// bound. Runs on the worker's thread; may block while the dialler works.
#pragma once

#include <string_view>

#include "relay/routes/route_types.h"

namespace relay {

// Hangs up the connected profile ("Before WSPRasHangUp <label>- %s", with
// label "" or "(#n) "), and forgets it.
void HangUpRouteProfile(RouteWorkerState& state, std::string_view label);
// Gives the held modem back ("Before ModemRelease - %s") and forgets it.
void ReleaseRouteModem(RouteWorkerState& state);
// True when the worker holds a modem that another user has asked for.
bool RouteModemWanted(const RouteWorkerState& state);
// The idle step: another user wants the modem: close the kept connection,
// hang up ("(#3)") and release it.
void YieldRouteModem(RouteWorkerState& state);
// After a connection failure: the reset every fifth one (with UseModem),
// then, with a modem held, the kept connection closed, a hang-up
// ("(connect error)") and the modem released.
void RouteModemAfterConnectError(RouteWorkerState& state);
// The worker's end: a held modem's connection hung up ("(#4)") and the
// modem released; a connection still recorded hung up.
void EndRouteModem(RouteWorkerState& state);

}  // namespace relay
