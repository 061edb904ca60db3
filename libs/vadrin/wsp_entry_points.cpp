// The WSP entry points of libvadrin.so: the caller's socket carries either
// WTP datagrams to the gateway (UDP) or HTTP to a gateway that is an HTTP
// proxy (TCP, for a gateway text beginning "http:"), connected again under
// the same descriptor whenever the proxy has closed it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/runtime/http_response.h"
#include "common/runtime/vadrin_api.h"
#include "common/strings/strings.h"
#include "libs/vadrin/wsp_gateway.h"
#include "platform/socket.h"

namespace vadrin {
namespace {

constexpr uint16_t kWspConnectionPort = 9201;
constexpr uint16_t kHttpProxyPort = 80;
constexpr uint32_t kProxyConnectMs = 15000;
constexpr int64_t kStopCheckMs = 200;

bool IsHttpGateway(std::string_view gateway) { return common::StartsWithNoCase(gateway, "http:"); }

// host and port of "host[:port]" or "http://host[:port][/...]".
bool SplitGateway(std::string_view gateway, uint32_t& address, uint16_t& port) {
  uint16_t fallback = kWspConnectionPort;
  if (IsHttpGateway(gateway)) {
    gateway.remove_prefix(5);
    while (!gateway.empty() && gateway.front() == '/') gateway.remove_prefix(1);
    gateway = gateway.substr(0, gateway.find('/'));
    fallback = kHttpProxyPort;
  }
  std::string_view host = gateway;
  port = fallback;
  const size_t colon = gateway.rfind(':');
  if (colon != std::string_view::npos) {
    host = gateway.substr(0, colon);
    const int32_t value = common::DecimalValue(gateway.substr(colon + 1));
    if (value <= 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
  }
  if (host.empty()) return false;
  const std::vector<uint32_t> addresses = plat::ResolveIPv4(std::string(host));
  if (addresses.empty()) return false;
  address = addresses.front();
  return true;
}

// WTP datagrams to and from the gateway over the caller's UDP socket;
// datagrams from anyone else are dropped.
class UdpLink : public DatagramLink {
 public:
  UdpLink(plat::Socket socket, uint32_t address, uint16_t port, const void* stop = nullptr)
      : socket_(socket), address_(address), port_(port), stop_(stop) {}
  bool Send(const std::vector<uint8_t>& datagram) override {
    return plat::UdpSendTo(socket_, address_, port_, datagram.data(), datagram.size());
  }
  int Receive(std::vector<uint8_t>& datagram, int timeout_ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
      if (stop_ != nullptr && __atomic_load_n(static_cast<const bool*>(stop_), __ATOMIC_ACQUIRE)) return -1;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const uint32_t slice = static_cast<uint32_t>(std::clamp<int64_t>(left.count(), 0, kStopCheckMs));
      const int ready = plat::WaitReadable(socket_, slice);
      if (ready < 0) return ready;
      if (ready == 0) {
        if (left.count() <= kStopCheckMs) return 0;
        continue;
      }
      datagram.resize(65536);
      uint32_t from = 0;
      uint16_t from_port = 0;
      const long got = plat::UdpReceiveFrom(socket_, datagram.data(), datagram.size(), &from, &from_port);
      if (got < 0) return -1;
      if (from != address_ || from_port != port_) continue;
      datagram.resize(static_cast<size_t>(got));
      return 1;
    }
  }

 private:
  plat::Socket socket_;
  uint32_t address_;
  uint16_t port_;
  const void* stop_;
};

// True while the connection to the proxy can carry a request: open, and
// nothing of an earlier answer left unread. A proxy that speaks HTTP/1.0
// closes it after every answer.
bool ProxyConnectionUsable(int socket) {
  char byte = 0;
  size_t got = 0;
  return plat::ReceiveNoWait(socket, &byte, 1, &got) == plat::ReceiveStatus::kNothingYet;
}

bool ReconnectProxy(int socket, const char* gateway) {
  uint32_t address = 0;
  uint16_t port = 0;
  return SplitGateway(gateway, address, port) && plat::ReconnectSocket(socket, address, port, kProxyConnectMs);
}

// One request through the proxy on the caller's socket, connected again
// (under the same descriptor) when the proxy has closed it; a request that
// finds the connection closing as it goes out is sent once more on a new
// one. answer stays empty when no answer came.
void ProxyRequest(int socket, const char* gateway, std::string_view text, uint32_t timeout_seconds,
                  std::string& answer) {
  bool fresh = false;
  if (!ProxyConnectionUsable(socket)) {
    if (!ReconnectProxy(socket, gateway)) return;
    fresh = true;
  }
  for (;;) {
    if (plat::SendAll(socket, text.data(), text.size())) {
      common::HttpResponseWait(socket, nullptr, answer, false, timeout_seconds, timeout_seconds);
    }
    if (!answer.empty() || fresh || ProxyConnectionUsable(socket) || !ReconnectProxy(socket, gateway)) return;
    fresh = true;
  }
}

// The caller's session block, which need not be aligned, as a record and back.
VadrinSession LoadSession(const unsigned char* block) {
  VadrinSession s;
  std::memcpy(&s, block, sizeof s);
  return s;
}
void StoreSession(const VadrinSession& s, unsigned char* block) { std::memcpy(block, &s, sizeof s); }

}  // namespace
}  // namespace vadrin

using vadrin::LoadSession;
using vadrin::StoreSession;

static_assert(sizeof(VadrinSession) == VADRIN_SESSION_SIZE);

extern "C" VADRIN_EXPORT int WSPConnect(int socket, const char* gateway, const char* headers,
                                        unsigned char* session, const char* /*profile*/) {
  if (gateway == nullptr || session == nullptr) return 0;
  uint32_t address = 0;
  uint16_t port = 0;
  if (!vadrin::SplitGateway(gateway, address, port)) return 0;
  VadrinSession s{};
  StoreSession(s, session);
  if (vadrin::IsHttpGateway(gateway)) {
    if (!plat::ConnectSocket(socket, address, port, vadrin::kProxyConnectMs)) return 0;
    s.magic = vadrin::kSessionMagic;
    s.response_timeout_seconds = vadrin::kDefaultResponseSeconds;
    StoreSession(s, session);
    return 1;
  }
  vadrin::UdpLink link(socket, address, port);
  const bool connected = vadrin::WspSessionConnect(link, headers != nullptr ? headers : "", vadrin::WtpTimers{}, s);
  StoreSession(s, session);
  return connected ? 1 : 0;
}

extern "C" VADRIN_EXPORT int WSPRequest(int socket, const char* gateway, unsigned char* session,
                                        const char* request, unsigned long request_length, char** response,
                                        unsigned long* response_length, const char* /*profile*/) {
  if (response != nullptr) *response = nullptr;
  if (response_length != nullptr) *response_length = 0;
  if (gateway == nullptr || session == nullptr || request == nullptr || response == nullptr) return 0;
  VadrinSession s = LoadSession(session);
  if (s.magic != vadrin::kSessionMagic) return 0;
  const std::string_view text(request, request_length);
  std::string answer;
  if (vadrin::IsHttpGateway(gateway)) {
    vadrin::ProxyRequest(socket, gateway, text, s.response_timeout_seconds, answer);
  } else {
    uint32_t address = 0;
    uint16_t port = 0;
    if (!vadrin::SplitGateway(gateway, address, port)) return 0;
    vadrin::UdpLink link(socket, address, port, s.stop);
    vadrin::WspSessionRequest(link, text, vadrin::WtpTimers{}, s, answer);
    StoreSession(s, session);
  }
  if (answer.empty()) return 0;
  char* block = static_cast<char*>(std::malloc(answer.size() + 1));
  if (block == nullptr) return 0;
  std::memcpy(block, answer.data(), answer.size());
  block[answer.size()] = '\0';
  *response = block;
  if (response_length != nullptr) *response_length = answer.size();
  return 1;
}

extern "C" VADRIN_EXPORT int WSPDisconnect(int socket, const char* gateway, unsigned char* session,
                                           const char* /*profile*/) {
  if (gateway == nullptr || session == nullptr) return 0;
  VadrinSession s = LoadSession(session);
  if (s.magic != vadrin::kSessionMagic) return 0;
  if (vadrin::IsHttpGateway(gateway)) {
    s.magic = 0;
    StoreSession(s, session);
    return 1;
  }
  uint32_t address = 0;
  uint16_t port = 0;
  if (!vadrin::SplitGateway(gateway, address, port)) return 0;
  vadrin::UdpLink link(socket, address, port);
  vadrin::WspSessionDisconnect(link, s);
  StoreSession(s, session);
  return 1;
}

extern "C" VADRIN_EXPORT int GWfree(void* block) {
  std::free(block);
  return 1;
}
