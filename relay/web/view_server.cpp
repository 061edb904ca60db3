// The MMS-to-SMS web view server. See the header.
#include "relay/web/view_server.h"

#include "relay/core/thread_frame.h"

namespace relay {

void ThreadListenForConnectionsMMSSMS(plat::Socket listen_socket) {
  ThreadFrame frame("ThreadListenForConnectionsMMSSMS");
  (void)listen_socket;
}

void ThreadProcessConnectionMMSSMS(plat::Socket socket) {
  ThreadFrame frame("ThreadProcessConnectionMMSSMS");
  plat::CloseSocket(socket);
}

}  // namespace relay
