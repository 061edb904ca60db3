// What the route workers ask of the relay's accounting, quotas and outbound
// routing: one narrow seam, so the workers stay the same whether or not the
// accounts and routing rooms answer yet. Until they are linked here the
// answers are the neutral ones: nothing counted, no recipient routed by the
// table (a recipient without a "/TYPE=VASP:" route list stays queued).
#pragma once

#include <cstddef>
#include <string_view>

namespace relay {

void RouteAccountingOut(std::string_view sender, std::string_view recipient,
                        std::string_view message_id, size_t size, std::string_view route);
void RouteAccountingOutFailed(std::string_view sender, std::string_view recipient,
                              std::string_view message_id, std::string_view route);
void RouteCheckVaspOutQuota(std::string_view route, size_t count);
// True when the outbound routing table sends address (from sender) over route.
bool RouteCheckOutboundRouting(std::string_view sender, std::string_view address,
                               std::string_view route);

}  // namespace relay
