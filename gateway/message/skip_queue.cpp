// The gateway's skip queue: common's, switched off by OldRoutingLogic.
#include "gateway/message/skip_queue.h"

#include "gateway/core/settings.h"

namespace gw {

void SkipQAdd(SkipQ& queue, std::string_view path) {
  if (Settings().OldRoutingLogic) return;
  common::SkipQAdd(queue, path);
}

}  // namespace gw
