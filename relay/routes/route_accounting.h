// What the route workers ask of the relay's accounting, quotas and outbound
// routing (relay/accounts, relay/routing), in the workers' own terms.
#pragma once

#include <cstddef>
#include <string_view>

namespace relay {

void RouteAccountingOut(std::string_view sender, std::string_view recipient,
                        std::string_view message_id, size_t size, std::string_view route);
void RouteAccountingOutFailed(std::string_view sender, std::string_view recipient,
                              std::string_view message_id, std::string_view route);
void RouteCheckVaspOutQuota(std::string_view route, size_t count);
// True when the outbound routing table sends address (from sender) over
// route: a recipient queued without a route list.
bool RouteCheckOutboundRouting(std::string_view sender, std::string_view address,
                               std::string_view route);

}  // namespace relay
