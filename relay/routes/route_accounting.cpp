// The route workers' calls into accounting, quotas and routing.
#include "relay/routes/route_accounting.h"

#include <string>

#include "relay/accounts/accounting.h"
#include "relay/accounts/quotas.h"
#include "relay/routing/outbound_routing.h"

namespace relay {

// Passes straight through to accounting, with the route as the last argument.
void RouteAccountingOut(std::string_view sender, std::string_view recipient, std::string_view message_id,
                        size_t size, std::string_view route) {
  AccountingMMSOut(sender, recipient, message_id, size, route);
}

void RouteAccountingOutFailed(std::string_view sender, std::string_view recipient,
                              std::string_view message_id, std::string_view route) {
  // A failed delivery is always accounted with size 0, whatever the size of the message.
  AccountingMMSOutFailed(sender, recipient, message_id, 0, route);
}

void RouteCheckVaspOutQuota(std::string_view route, size_t count) {
  // The count is narrowed to 32 bits, and the third argument is always false.
  CheckVaspOutQuota(route, static_cast<uint32_t>(count), false);
}

bool RouteCheckOutboundRouting(std::string_view sender, std::string_view address, std::string_view route) {
  // found receives whatever the routing check fills in, but it is dropped; only the yes or no is
  // returned, with both flags false.
  std::string found;
  return CheckOutboundRouting(sender, address, route, false, false, found);
}

}  // namespace relay
