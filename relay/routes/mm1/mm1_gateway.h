// The WAP-gateway road of the MM1 branch: with a DialUpProfile the modem
// from the shared pool and the dial-up connection (kept in RouteWorkerState
// from batch to batch), then a WSP session to WAPGatewayIP through vadrin
// (common/runtime/vadrin_api.h) carrying the m-send-req as a POST to the peer's
// MM1 URL. Taken only when vadrin is bound. Runs on the route worker's
// thread and blocks for the dialler and the answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "relay/routes/route_types.h"

namespace relay {

// Posts pdu to server (scheme removed) through the gateway. False on a
// connection failure (its error text logged and recorded in state). True
// when the request went: response holds the answer ("" when none came) and
// request_size the length of the request's head and PDU.
bool PostMm1ThroughGateway(RouteWorkerState& state, const std::string& server, const std::vector<uint8_t>& pdu,
                           std::string& response, size_t& request_size);

}  // namespace relay
