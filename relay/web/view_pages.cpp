// The web view pages. See the header.
#include "relay/web/view_pages.h"

#include "relay/core/debug_log.h"
#include "relay/delivery/deliver.h"

namespace relay {

bool WriteWebViewPages(const DeliveryRequest& request, bool push_only, std::string_view recipient,
                       std::string_view page_template, uint32_t* view_code) {
  (void)request;
  (void)push_only;
  (void)recipient;
  (void)page_template;
  (void)view_code;
  DebugLog("WriteWebViewPages", "Web view pages not available");
  return false;
}

}  // namespace relay
