// The WAP-gateway road of the MM1 branch; see mm1_gateway.h.
#include "relay/routes/mm1/mm1_gateway.h"

#include <cstring>

#include "common/modem/wap_dial_up.h"
#include "common/runtime/library_binding.h"
#include "common/runtime/process_state.h"
#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "platform/socket.h"
#include "platform/tcp_socket_setup.h"
#include "relay/core/debug_log.h"
#include "relay/core/settings.h"
#include "relay/routes/route_branches.h"
#include "relay/routes/route_http.h"
#include "relay/routes/route_modem.h"

namespace relay {
namespace {

constexpr char kTag[] = "ThreadProcessVASPQ";
// The longest wait, in seconds, that TakeModem is given for the shared modem.
constexpr unsigned kModemWaitSeconds = 60;
// Error texts are cut to one less than this, 499 characters.
constexpr size_t kMaxErrorText = 500;

// Records the failure in state, then logs the error text it left there.
void ConnectionFailure(RouteWorkerState& state, const std::string& error) {
  RouteConnectionFailure(state, error);
  DebugLog(kTag, state.last_error.c_str());
}

void Log(const std::string& line) { DebugLog(kTag, line.c_str()); }

// The modem and the dial-up connection of a route with a DialUpProfile.
// False on a connection failure (recorded).
bool DialUp(RouteWorkerState& state) {
  // A modem is taken from the pool only when UseModem is set; if it is not free within the wait,
  // the batch ends as a connection failure naming the modem.
  const VaspRouteConfig& c = state.config;
  if (!c.use_modem.empty() &&
      !common::TakeModem(state.dial, c.use_modem, c.dial_up_profile, kModemWaitSeconds, Log)) {
    ConnectionFailure(state, "Modem Busy - " + c.use_modem);
    return false;
  }
  // DialProfile fills error only for the Failed case, which falls through to the text built below.
  unsigned error = 0;
  switch (common::DialProfile(state.dial, c.dial_up_profile, c.apn, c.apn_login, c.apn_pass, c.wap_gateway_ip,
                              false, &error, Log)) {
    case common::DialResult::Connected:
      return true;
    case common::DialResult::GatewayUnreachable:
      ConnectionFailure(state, "Unable to connect to WAP Gateway");
      return false;
    case common::DialResult::Failed:
      break;
  }
  std::string text = "Network connection failed" + common::DialUpErrorText(error);
  // For example, a 600-character text is resized to 499.
  if (text.size() >= kMaxErrorText) text.resize(kMaxErrorText - 1);
  ConnectionFailure(state, text);
  return false;
}

}  // namespace

bool PostMm1ThroughGateway(RouteWorkerState& state, const std::string& server, const std::vector<uint8_t>& pdu,
                           std::string& response, size_t& request_size) {
  const common::WapApi* wap = common::Wap();
  const VaspRouteConfig& c = state.config;
  // Both outputs are cleared first, so a false return leaves them empty and zero.
  response.clear();
  request_size = 0;
  if (!c.dial_up_profile.empty() && !DialUp(state)) return false;

  // A gateway written with an "http:" prefix gets a TCP socket; any other gets the UDP socket from
  // UdpBind(0, 0).
  const bool tcp = common::StartsWithNoCase(c.wap_gateway_ip, "http:");
  const plat::Socket socket = tcp ? plat::TcpSocket() : plat::UdpBind(0, 0);
  if (socket == plat::kInvalidSocket) {
    ConnectionFailure(state, "MM1 - general socket error");
    return false;
  }
  const RelaySettings& settings = Settings();
  std::string session_headers;
  if (!settings.HeaderUserAgent.empty()) session_headers += "User-Agent: " + settings.HeaderUserAgent + "\r\n";
  if (!settings.HeaderProfile.empty()) session_headers += "x-wap-profile: " + settings.HeaderProfile + "\r\n";
  // The session is an opaque block that WSPConnect fills; a zero return means no session, and the
  // socket is closed before the failure is recorded.
  unsigned char session[VADRIN_SESSION_SIZE] = {};
  const char* gateway = c.wap_gateway_ip.c_str();
  const char* profile = c.dial_up_profile.c_str();
  if (wap->WSPConnect(socket, gateway, session_headers.c_str(), session, profile) == 0) {
    plat::CloseSocket(socket);
    ConnectionFailure(state, "MM1 - unable to connect to WAP Gateway " + c.wap_gateway_ip);
    return false;
  }
  // The answer waits as long as the direct road's would.
  VadrinSession block;
  // The block is copied into a VadrinSession, its fields are set, and it is copied back, so the
  // raw buffer passed to WSPRequest carries the answer timeout (the route's HttpTimeout) and the
  // process stop flag.
  std::memcpy(&block, session, sizeof block);
  block.response_timeout_seconds = c.http_timeout;
  block.stop = common::StopFlagAddress();
  std::memcpy(session, &block, sizeof block);
  // A session that opened resets the route's count of connection errors.
  state.connect_errors = 0;

  const std::string url = server.find("://") != std::string::npos ? server : "http://" + server;
  std::string head = "POST " + url + " HTTP/1.1\r\n";
  head += BasicAuthorizationLine(c.user_name, c.password);
  head += "Content-Length: " + std::to_string(pdu.size()) + "\r\n";
  head += "Content-Type: application/vnd.wap.mms-message\r\n";
  head += "Accept: application/vnd.wap.mms-message\r\n";
  head += "Cache-Control: No-Cache\r\n";
  head += "Host: " + common::GetHostFromUrl(server) + "\r\n";
  head += session_headers;
  head += RouteExtraHeaderLine(c);
  head += "\r\n";
  DebugLog(kTag, head.c_str());
  std::string request = head;
  request.append(reinterpret_cast<const char*>(pdu.data()), pdu.size());
  // The size reported to the caller is the head plus the PDU.
  request_size = request.size();
  char* answer = nullptr;
  unsigned long answer_length = 0;
  // The request's return value is not checked; a missing answer shows up as an empty response,
  // which the caller judges as a timeout.
  wap->WSPRequest(socket, gateway, session, request.data(), request.size(), &answer, &answer_length, profile);
  response = common::TakeWapAnswer(answer, answer_length);
  if (!response.empty()) common::DebugHexDump(kTag, response);
  // The session is ended and the socket closed in every case once the request went, and true is
  // returned even when no answer came.
  wap->WSPDisconnect(socket, gateway, session, profile);
  plat::CloseSocket(socket);
  return true;
}

}  // namespace relay
