// The gateway's inbound events and the [IPNotify] flag.
#include "gateway/core/process_state.h"

#include <atomic>

namespace gw {
namespace {

std::atomic<bool> g_ipnotify_present{false};

}  // namespace

plat::AutoResetEvent& InboundSmsEvent() {
  static plat::AutoResetEvent event;
  return event;
}

plat::AutoResetEvent& InboundReceiptEvent() {
  static plat::AutoResetEvent event;
  return event;
}

bool IpNotifyPresent() { return g_ipnotify_present.load(); }

void SetIpNotifyPresent(bool present) { g_ipnotify_present.store(present); }

}  // namespace gw
