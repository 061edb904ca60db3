// The HTTP exchange every HTTP-speaking route branch makes: the route's
// Server cut into host, port and path, a connection from the relay's bind
// address (TLS through ferlo for "https://", never in clear), a kept
// connection tested before it is used again, the request head's shared
// lines (Basic authorization, ExtraHeader), sending, waiting for the answer
// within HttpTimeout, and reading the answer's status line and
// Connection header. Each branch gives its error prefix ("MM1 - ",
// "EAIF - ", "MM7 - "), so the texts stay the branch's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "relay/mms/send_req_fields.h"
#include "relay/routes/route_types.h"

namespace relay {

// Server (scheme already removed) cut at its first '/' (else '\'): the
// host with an optional port (the Host value and the text of error lines),
// and the path without its slash. No port: 443 with TLS, else 80.
struct RouteHttpTarget {
  std::string host_port;
  std::string host;
  uint16_t port = 80;
  std::string path;
};
RouteHttpTarget SplitRouteServer(std::string_view server, bool tls);

enum class RouteConnectResult { Ok, ConnectFailed, TlsFailed };

// Connects to the target into state.connection (TLS when the route is
// https). On failure the error text ("<prefix>unable to connect to server
// <host_port>", or "<prefix>unable to negotiate SSL/TLS connection with
// server <host_port>") is logged and put in error; nothing is left open and
// no outcome is applied: the branch decides what the failure counts as.
RouteConnectResult RouteHttpConnect(RouteWorkerState& state, const RouteHttpTarget& target,
                                    std::string_view prefix, const char* tag, std::string& error);

// Clears ReusedConnection; with UseKeepAlive and a kept connection, tests
// it: usable logs "Re-using keep-alive connection" and sets
// ReusedConnection; otherwise logs "Error Re-using keep-alive connection"
// and closes it. True when a kept connection is to be used.
bool RouteHttpReuse(RouteWorkerState& state, const char* tag);

// "Authorization: Basic <base64 user:password>" CR LF when user is set.
std::string BasicAuthorizationLine(std::string_view user, std::string_view password);
// [VASP] ExtraHeader of the route with "\r" and "\n" turned into CR and LF,
// followed by CR LF; empty when unset.
std::string RouteExtraHeaderLine(const VaspRouteConfig& config);

// Sends head and body on the connection. False when either failed.
bool RouteHttpSend(RouteWorkerState& state, std::string_view head, std::string_view body);
// Reads one whole answer within timeout_seconds. False (response empty) on
// time-out or a broken connection.
bool RouteHttpWait(RouteWorkerState& state, std::string& response, uint32_t timeout_seconds);

// The answer's first line without its line end.
std::string HttpStatusLine(std::string_view response);
// The status after the first blank of the status line, further blanks
// skipped (e.g. "500 Internal Server Error").
std::string HttpStatusRest(std::string_view response);
// Whether the peer asked to close: an "HTTP/1.0" answer unless its
// Connection header is "Keep-Alive"; any other answer when it is "close".
bool HttpCloseAfter(std::string_view response);
// The body after the header block (empty when the block is incomplete).
std::string_view HttpBody(std::string_view response);

// What a 2xx answer to a binary MMS post (MM1, EAIF) says of the peer's
// id: the kind of its Content-Type, its X-Nokia-QUIB-Message-Id header
// (control bytes blanked, at most 258 bytes so that an id too long to keep
// shows), whether it has an X-Nokia-QUIB-Version header, and for an MMS
// body the m-send-conf's fields (read within the body).
enum class MmsAnswerType { None, Mms, Other };
struct MmsAnswer {
  MmsAnswerType type = MmsAnswerType::None;
  std::string header_id;
  bool version_header = false;
  SendConfFields conf;
};
MmsAnswer ReadMmsAnswer(std::string_view response);

// After the exchange: keeps the connection when keep is set and it still
// tests usable; otherwise closes it (TLS session freed).
void RouteHttpFinish(RouteWorkerState& state, bool keep);

}  // namespace relay
