// One line a branch, in the order of the route rooms.
#include "relay/app/route_registrations.h"

#include "relay/routes/eaif/eaif_route.h"
#include "relay/routes/mm1/mm1_route.h"
#include "relay/routes/mm7/mm7_transport.h"
#include "relay/routes/mm4/mm4_branch.h"
#include "relay/routes/route_branches.h"

namespace relay {

void RegisterRouteBranches() {
  SetRouteBranch(RouteProtocol::MM7, {SendMm7Batch, nullptr});
  SetRouteBranch(RouteProtocol::MM4, {SendMm4Batch, CloseMm4Route});
  SetRouteBranch(RouteProtocol::MM1, {SendMm1Batch, nullptr});
  SetRouteBranch(RouteProtocol::EAIF, {SendEaifBatch, nullptr});
}

}  // namespace relay
