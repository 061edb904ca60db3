// The HTTP exchange of the route branches.
#include "relay/routes/route_http.h"

#include <span>

#include "common/digest/base64.h"
#include "common/mime/mms_headers.h"
#include "common/runtime/http_response.h"
#include "common/runtime/library_binding.h"
#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/tcp_socket_setup.h"
#include "relay/core/debug_log.h"
#include "relay/net/http_server.h"

namespace relay {
namespace {

// Size of the buffer that receives the SSL library's session message text.
constexpr size_t kSslMessageSize = 2048;

}  // namespace

// The slash is searched first; a backslash is used only when there is no slash. "h:8080/mm7" gives
// host_port "h:8080", path "mm7" and port 8080. "h" alone gives an empty path and port 443 with
// tls, else 80. A port outside 1 to 65535 also takes the default.
RouteHttpTarget SplitRouteServer(std::string_view server, bool tls) {
  RouteHttpTarget target;
  size_t slash = server.find('/');
  if (slash == std::string_view::npos) slash = server.find('\\');
  // With no separator, substr to npos keeps the whole text as host_port.
  target.host_port = std::string(server.substr(0, slash));
  if (slash != std::string_view::npos) target.path = std::string(server.substr(slash + 1));
  int port = 0;
  common::SplitHostPort(target.host_port, target.host, port);
  target.port = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : (tls ? 443 : 80);
  return target;
}

RouteConnectResult RouteHttpConnect(RouteWorkerState& state, const RouteHttpTarget& target,
                                    std::string_view prefix, const char* tag, std::string& error) {
  // Any earlier kept connection is closed first, so the state never holds two sockets.
  common::CloseKeepAlive(state.connection);
  plat::Socket socket = plat::kInvalidSocket;
  // From the relay's bind address, as its listeners use.
  if (common::ConnectToHost(target.host, target.port, &socket, common::kConnectTimeoutMs, nullptr,
                            GetBindAddress()) != 0 ||
      socket == plat::kInvalidSocket) {
    error = std::string(prefix) + "unable to connect to server " + target.host_port;
    DebugLog(tag, error.c_str());
    return RouteConnectResult::ConnectFailed;
  }
  state.connection.socket = socket;
  // The head and the body go in two sends: with Nagle's rule the body
  // waited for the peer's delayed acknowledgement of the head, 40 ms a
  // request on a kept connection.
  plat::SetNoDelay(socket);
  // The TLS choice comes from the route's config.tls, not from the target.
  if (!state.config.tls) return RouteConnectResult::Ok;
  // An https:// server is never sent to in clear: without ferlo the
  // connection fails as a refused handshake would.
  char message[kSslMessageSize] = {};
  // A session is only attempted when the SSL library is bound.
  if (common::SslAvailable()) {
    state.connection.ssl = common::Ssl()->sslInitSession(socket, message, sizeof message);
  }
  if (state.connection.ssl == nullptr) {
    if (message[0] != '\0') DebugLog(tag, message);
    // Closing here leaves nothing open on a failed handshake, so the caller only has to deal with
    // the returned result.
    common::CloseKeepAlive(state.connection);
    error = std::string(prefix) + "unable to negotiate SSL/TLS connection with server " + target.host_port;
    DebugLog(tag, error.c_str());
    return RouteConnectResult::TlsFailed;
  }
  DebugLog(tag, "SSL OK");
  if (message[0] != '\0') DebugLog(tag, message);
  return RouteConnectResult::Ok;
}

bool RouteHttpReuse(RouteWorkerState& state, const char* tag) {
  // Cleared first, so the flag describes only this call.
  state.reused_connection = false;
  if (!state.connection.IsOpen()) return false;
  // A kept connection is reused only when UseKeepAlive is on and WaitForSocketData returns 1. Any
  // other case, including keep-alive off, closes it.
  if (state.config.use_keep_alive && common::WaitForSocketData(state.connection.socket) == 1) {
    DebugLog(tag, "Re-using keep-alive connection");
    state.reused_connection = true;
    return true;
  }
  DebugLog(tag, "Error Re-using keep-alive connection");
  common::CloseKeepAlive(state.connection);
  return false;
}

// An empty user gives no line even when a password is set. Example: "u" and "p" encode "u:p" as
// "dTpw", giving "Authorization: Basic dTpw" CR LF.
std::string BasicAuthorizationLine(std::string_view user, std::string_view password) {
  if (user.empty()) return {};
  std::string pair = std::string(user) + ":" + std::string(password);
  return "Authorization: Basic " + common::Base64EncodeString(pair) + "\r\n";
}

std::string RouteExtraHeaderLine(const VaspRouteConfig& config) {
  // Read from VASP.INI on every call rather than from the loaded config, so an edit takes effect
  // at the next request.
  std::string extra = pradlo::IniGetString(config.ini_path, "VASP", "ExtraHeader");
  common::UnescapeCrLf(extra);
  return extra.empty() ? std::string() : extra + "\r\n";
}

// The body is sent only when the head went out and the body is not empty; short-circuiting skips
// it after a failed head.
bool RouteHttpSend(RouteWorkerState& state, std::string_view head, std::string_view body) {
  return common::SendData(state.connection.socket, state.connection.ssl, head) &&
         (body.empty() || common::SendData(state.connection.socket, state.connection.ssl, body));
}

bool RouteHttpWait(RouteWorkerState& state, std::string& response, uint32_t timeout_seconds) {
  // Cleared first so a failed wait leaves no stale answer; a non-zero result from HttpResponseWait
  // counts as an answer.
  response.clear();
  return common::HttpResponseWait(state.connection.socket, state.connection.ssl, response, false,
                                  timeout_seconds) != 0;
}

// Scans to the first CR or LF; an answer with neither comes back whole.
std::string HttpStatusLine(std::string_view response) {
  size_t end = 0;
  while (end < response.size() && response[end] != '\r' && response[end] != '\n') ++end;
  return std::string(response.substr(0, end));
}

// "HTTP/1.1 500 Internal Server Error" has its first blank at 8. Skipping spaces from there gives
// "500 Internal Server Error". A line with no blank gives an empty result.
std::string HttpStatusRest(std::string_view response) {
  std::string line = HttpStatusLine(response);
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return {};
  return line.substr(common::SkipSpaces(line, blank));
}

bool HttpCloseAfter(std::string_view response) {
  // At most 100 characters of the Connection value are read.
  std::string connection = common::GetHttpHeader(response, "Connection:", 100);
  // An HTTP/1.0 answer with no Connection header closes. An HTTP/1.1 answer with none stays open.
  if (response.size() >= 8 && common::StartsWithNoCase(response, "HTTP/1.0")) {
    return !common::EqualsNoCase(connection, "Keep-Alive");
  }
  return common::EqualsNoCase(connection, "close");
}

std::string_view HttpBody(std::string_view response) {
  // A header length of 0 means the block is incomplete, so no body is returned.
  size_t header = common::GetHttpHeaderLength(response);
  return header == 0 ? std::string_view() : response.substr(header);
}

MmsAnswer ReadMmsAnswer(std::string_view response) {
  constexpr size_t kMaxIdHeader = 258;
  MmsAnswer answer;
  // The id and version headers are read even when Content-Type is missing; in that case type stays
  // None.
  const std::string type = common::GetHttpHeader(response, "Content-Type:", 256);
  answer.header_id = common::BlankControlBytes(
      common::GetHttpHeader(response, "X-Nokia-QUIB-Message-Id:", kMaxIdHeader));
  answer.version_header = !common::GetHttpHeader(response, "X-Nokia-QUIB-Version:", 100).empty();
  if (type.empty()) return answer;
  // A prefix match, so parameters after the media type still count as MMS. Any other type returns
  // without reading the body.
  if (!common::StartsWithNoCase(type, "application/vnd.wap.mms-message")) {
    answer.type = MmsAnswerType::Other;
    return answer;
  }
  answer.type = MmsAnswerType::Mms;
  std::string_view body = HttpBody(response);
  // The body's bytes are viewed as unsigned without copying and are read only within the body's
  // size.
  answer.conf = ReadSendConfFields(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  answer.conf.message_id = common::BlankControlBytes(answer.conf.message_id);
  return answer;
}

void RouteHttpFinish(RouteWorkerState& state, bool keep) {
  // An already closed connection needs nothing.
  if (!state.connection.IsOpen()) return;
  // The connection is kept only when the caller allows it and WaitForSocketData still returns 1.
  if (keep && common::WaitForSocketData(state.connection.socket) == 1) return;
  // A plain socket is closed gracefully and the state reset to an empty connection. A TLS one goes
  // through CloseKeepAlive, which also ends the session.
  if (state.connection.ssl == nullptr) {
    common::CloseSocketGracefully(state.connection.socket);
    state.connection = common::KeepAliveConnection();
    return;
  }
  common::CloseKeepAlive(state.connection);
}

}  // namespace relay
