// One line a branch, in the order of the route rooms.
#include "relay/app/route_registrations.h"

#include "relay/routes/mm7/mm7_transport.h"
#include "relay/routes/route_branches.h"

namespace relay {

void RegisterRouteBranches() {
  SetRouteBranch(RouteProtocol::MM7, {SendMm7Batch, nullptr});
}

}  // namespace relay
