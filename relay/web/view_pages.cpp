// The web view pages. See the header.
#include "relay/web/view_pages.h"

#include "relay/core/debug_log.h"

namespace relay {

bool WriteWebViewPages(const WebPageJob& job) {
  (void)job;
  DebugLog("WriteWebViewPages", "Web view pages not available");
  return false;
}

}  // namespace relay
