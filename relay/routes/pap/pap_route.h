// The branch of MM7 routes with LogicaCMG=Yes: each batch is one
// multipart/related POST of a PAP push-message document listing the
// recipients and the message as an m-send-req MIME part; a 2xx answer with
// a response-result message-id delivers, one without rejects.
#pragma once

#include <string>

#include "relay/routes/route_types.h"

namespace relay {

// The RouteBatchFn of LogicaCMG routes.
void SendPapBatch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server);

}  // namespace relay
