#include "relay/delivery/deliver.h"

#include "relay/core/debug_log.h"

namespace relay {

// Until the delivery engine is built, every message is refused with a reason
// the intakes pass on, so nothing is acknowledged that is not kept.
int DeliverMMSMessage(DeliveryRequest& request, std::string* error_text) {
  (void)request;
  static const char kText[] = "Delivery engine not available";
  DebugLog("DeliverMMSMessage", kText);
  if (error_text) *error_text = kText;
  return 0;
}

}  // namespace relay
