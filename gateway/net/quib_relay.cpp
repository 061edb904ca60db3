// The relay client: liveness from the shared block's lock, the web address
// from QUIB.INI, one HTTP/1.0 POST and its status.
#include "gateway/net/quib_relay.h"

#include "common/runtime/http_response.h"
#include "common/runtime/process_state.h"
#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "libs/pradlo/pradlo.h"
#include "platform/shared_memory.h"

namespace gw {

namespace {

// Tag for every log line of PostToQuib.
constexpr char kTag[] = "PostToQuib";

uint16_t PortSetting(const char* key) {
  int32_t value = common::DecimalValue(pradlo::QuibIniGetProfileString("QUIB", key));
  // Values outside 1 to 65535 become 0, which callers treat as unset: for example WebPort=70000
  // gives 0 and the default port is used.
  return value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

// Liveness is judged only by whether the shared block's lock is held.
bool IsQuibServiceActive() { return plat::IsSharedBlockHeld(common::kRelayShMemName); }

QuibAddress QuibWebAddress() {
  QuibAddress address;
  address.host = pradlo::QuibIniGetProfileString("QUIB", "IPAddress", "127.0.0.1");
  // The default covers a missing key; this line covers a key that is present but empty.
  if (address.host.empty()) address.host = "127.0.0.1";
  // The lookup order is WebPortDynamic, then WebPort, then the built-in default; each step runs
  // only while the port is still 0.
  address.port = PortSetting("WebPortDynamic");
  if (address.port == 0) address.port = PortSetting("WebPort");
  if (address.port == 0) address.port = common::kRelayDefaultWebPort;
  return address;
}

// Unlike QuibWebAddress, this ignores WebPortDynamic.
uint16_t QuibPublicWebPort() {
  const uint16_t port = PortSetting("WebPort");
  return port != 0 ? port : common::kRelayDefaultWebPort;
}

QuibReply PostToQuib(const std::string& path, const std::string& content_type,
                     const std::string& body, uint32_t timeout_seconds) {
  QuibReply reply;
  QuibAddress address = QuibWebAddress();
  plat::Socket socket = plat::kInvalidSocket;
  // A non-zero result means no connection; this early return has no socket to close.
  if (common::ConnectToHost(address.host, address.port, &socket) != 0) {
    DebugLogF(kTag, "Unable to connect to %s:%u", address.host.c_str(),
              static_cast<unsigned>(address.port));
    return reply;
  }
  // Content-length counts the bytes of body, so a binary body holding zero octets is measured
  // whole.
  std::string request = "POST " + path + " HTTP/1.0\r\nContent-type: " + content_type +
                        "\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n";
  // The && chain stops at the first failure: the body is sent only after the header, and the reply
  // is read only after both sends succeed.
  if (common::SendData(socket, nullptr, request) && common::SendData(socket, nullptr, body) &&
      common::HttpResponseWait(socket, nullptr, reply.response, false, timeout_seconds) > 0) {
    reply.answered = true;
    // IsHttpStatusLine yields the status code of an "HTTP/" status line, or 0, so an answer
    // without a code is still answered.
    reply.status = common::IsHttpStatusLine(reply.response);
  } else {
    DebugLogF(kTag, "No response from %s:%u", address.host.c_str(),
              static_cast<unsigned>(address.port));
  }
  // After a connection, the socket is closed on both the answered and the failed path.
  plat::CloseSocket(socket);
  return reply;
}

}  // namespace gw
