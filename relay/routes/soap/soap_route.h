// The branch of routes with Protocol=EricssonMM7: each batch is one
// MultiMediaSubmit (or, with mm7DeliverReq, MultiMediaDeliver) SOAP request
// packed with the message's content in a multipart/related POST on a new
// connection; the answer's id or MM7 status decides (soap_envelope.h).
#pragma once

#include <string>

#include "relay/routes/route_types.h"

namespace relay {

// The RouteBatchFn of EricssonMM7 routes.
void SendSoapBatch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server);

}  // namespace relay
