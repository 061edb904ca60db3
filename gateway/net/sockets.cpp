// The socket options of SMPP connections. See the header.
#include "gateway/net/sockets.h"

#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/tcp_socket_setup.h"

namespace gw {

void SetSMPPNoDelay(plat::Socket socket) {
  plat::SetBufferSizes(socket, 32768, 0);
  if (common::IsTrueValue(pradlo::SMSIniGetProfileString("ORVIK", "SMPPNoDelay"))) {
    plat::SetNoDelay(socket);
  } else {
    plat::SetBufferSizes(socket, 0, 16384);
  }
}

}  // namespace gw
