// The neutral answers of the accounting seam (see the header); replaced by
// calls into relay/accounts and relay/routing once those rooms are linked.
#include "relay/routes/route_accounting.h"

namespace relay {

void RouteAccountingOut(std::string_view, std::string_view, std::string_view, size_t,
                        std::string_view) {}
void RouteAccountingOutFailed(std::string_view, std::string_view, std::string_view,
                              std::string_view) {}
void RouteCheckVaspOutQuota(std::string_view, size_t) {}
bool RouteCheckOutboundRouting(std::string_view, std::string_view, std::string_view) {
  return false;
}

}  // namespace relay
