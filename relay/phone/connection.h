// The connection handler of the relay's web and SSL web ports: requests are
// read one after the other on a connection (pipelined bytes kept) and
// dispatched: MM1 PDUs (POST of application/vnd.wap.mms-message), the page
// and service prefixes of the slot table (prefix_handlers.h), file requests
// of the message store, and the "Unknown request" page for the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/runtime/ferlo_api.h"
#include "platform/socket.h"

namespace relay {

// The state of one request's answer.
struct HttpExchange {
  plat::Socket socket = plat::kInvalidSocket;
  FerloSession* ssl = nullptr;
  std::string client;         // dotted
  std::string_view request;   // header block and body
  size_t header_length = 0;
  bool http11 = false;
  bool keep_alive = false;
  // Called once the request's sender has been accepted (its login granted,
  // or a sender that needs none taken): its files are on their way to the
  // queue. May be empty.
  std::function<void()> accepted;

  void Accepted() const {
    if (accepted) accepted();
  }
  const char* Version() const { return http11 ? "HTTP/1.1" : "HTTP/1.0"; }
  const char* ConnectionLine() const {
    return keep_alive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
  }
  bool Send(std::string_view bytes) const;
};

// Serves one connection (ssl: the session of the SSL port, else null) and
// closes it. peer in network order.
void InternalProcessConnection(plat::Socket socket, FerloSession* ssl, uint32_t peer);

// The two connection procedures the listeners are given.
void ThreadProcessConnection(plat::Socket socket, uint32_t peer);
void ThreadProcessSSLConnection(plat::Socket socket, uint32_t peer);

// The "Unknown request" page (500, connection closed after it).
void SendUnknownRequestPage(HttpExchange& exchange);

}  // namespace relay
