// One line a branch, in the order of the route rooms.
#include "relay/app/route_registrations.h"

#include "relay/routes/eaif/eaif_route.h"
#include "relay/routes/form/form_route.h"
#include "relay/routes/mm1/mm1_route.h"
#include "relay/routes/mm7/mm7_transport.h"
#include "relay/routes/mm4/mm4_branch.h"
#include "relay/routes/pap/pap_route.h"
#include "relay/routes/route_branches.h"
#include "relay/routes/soap/soap_route.h"

namespace relay {

// Binds each RouteProtocol to its batch sender. MM4 alone also gets a close routine, and every
// other branch passes nullptr in that slot. Only the eight protocols listed here get a branch from
// this call.
void RegisterRouteBranches() {
  SetRouteBranch(RouteProtocol::MM7, {SendMm7Batch, nullptr});
  SetRouteBranch(RouteProtocol::MM4, {SendMm4Batch, CloseMm4Route});
  SetRouteBranch(RouteProtocol::MM1, {SendMm1Batch, nullptr});
  SetRouteBranch(RouteProtocol::EAIF, {SendEaifBatch, nullptr});
  SetRouteBranch(RouteProtocol::EricssonMM7, {SendSoapBatch, nullptr});
  SetRouteBranch(RouteProtocol::LogicaCMG, {SendPapBatch, nullptr});
  SetRouteBranch(RouteProtocol::PHPMultipartPost, {SendFormPostBatch, nullptr});
  SetRouteBranch(RouteProtocol::AnnyWay, {SendSubmitRequestBatch, nullptr});
}

}  // namespace relay
