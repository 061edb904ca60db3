// The registered inbound hooks. See the header.
#include "gateway/links/inbound_hooks.h"

namespace gw {

namespace {

// constinit makes these fallbacks exist before any code runs. Each one fails or does nothing, as a
// store failure would.
constinit InboundHooks g_hooks{
    [](std::string_view, SmsMessage&) { return false; },
    [](std::string_view, std::string_view, std::string_view, std::string&) { return false; },
    [](const SmsMessage&, std::string_view, std::string_view) { return false; },
    [](plat::File&, std::string_view, std::string_view, std::string_view, std::string_view,
       std::string_view, uint32_t, std::string_view) { return false; },
    [](const std::string&) {},
};

}  // namespace

// A copy is filled first: any null member takes the currently registered function, so a caller may
// register only some hooks. The set is then stored with one assignment, which is not guarded
// against concurrent readers.
void SetInboundHooks(const InboundHooks& hooks) {
  InboundHooks next = hooks;
  if (next.process_received == nullptr) next.process_received = g_hooks.process_received;
  if (next.find_local_route == nullptr) next.find_local_route = g_hooks.find_local_route;
  if (next.deliver_to_local == nullptr) next.deliver_to_local = g_hooks.deliver_to_local;
  if (next.write_rejected_receipt == nullptr) {
    next.write_rejected_receipt = g_hooks.write_rejected_receipt;
  }
  if (next.start_mms_retrieval == nullptr) next.start_mms_retrieval = g_hooks.start_mms_retrieval;
  g_hooks = next;
}

// The reference always points at a complete set.
const InboundHooks& Inbound() { return g_hooks; }

}  // namespace gw
