// The two application-form branches of MM7 routes: PHPMultipartPost=Yes
// uploads each batch as an HTML form (the answer's status alone decides,
// and nothing fails for good); AnnyWay=Yes submits an mm7:submitRequest
// packed with the content, judged by the MM7 status rules.
#pragma once

#include <string>

#include "relay/routes/route_types.h"

namespace relay {

// The RouteBatchFn of PHPMultipartPost routes.
void SendFormPostBatch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch, std::string server);
// The RouteBatchFn of AnnyWay routes.
void SendSubmitRequestBatch(RouteWorkerState& state, RouteMessage& message, const RouteBatch& batch,
                            std::string server);

}  // namespace relay
