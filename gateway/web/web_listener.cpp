// ThreadListenForConnections: accepts on the web port until the stop flag.
#include "gateway/web/web_listener.h"

#include "gateway/core/debug_log.h"
#include "gateway/core/process_state.h"
#include "gateway/core/thread_registry.h"

namespace gw {
namespace {

constexpr uint32_t kAcceptRoundMs = 1000;

}  // namespace

void ThreadListenForConnections(plat::Socket listener) {
  ThreadFrame frame("ThreadListenForConnections");
  while (!StopRequested()) {
    bool timed_out = false;
    plat::Socket client = plat::AcceptTimeout(listener, kAcceptRoundMs, &timed_out);
    if (client == plat::kInvalidSocket) {
      if (timed_out) continue;
      if (!StopRequested()) DebugLog("ThreadListenForConnections", "Error waiting for a connection");
      break;
    }
    // The connection thread of the web interface takes the socket here.
    plat::CloseSocketGracefully(client);
  }
}

}  // namespace gw
