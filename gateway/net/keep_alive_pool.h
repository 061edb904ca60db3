// Kept-alive HTTP connections: the connection record a caller holds between
// requests, and the process-wide pool where idle connections of the
// accounting callbacks wait for the next request. Each connection carries
// the key of what it is connected to (scheme, host and port, and the proxy
// when one is used), and the pool hands out only connections of the key
// asked for. A connection taken from the pool belongs to the taking thread
// until it is released again. No files.
#pragma once

#include <string>

#include "libs/ferlo/ferlo_api.h"
#include "platform/socket.h"

namespace gw {

struct KeepAliveConnection {
  plat::Socket socket = plat::kInvalidSocket;
  FerloSession* ssl = nullptr;  // null for plain HTTP
  std::string key;              // see KeepAliveKey

  bool IsOpen() const { return socket != plat::kInvalidSocket; }
};

// The key of a connection: "scheme://host:port", with " via proxy:port"
// when it goes through a proxy. Host names compare without regard to case.
std::string KeepAliveKey(const std::string& scheme, const std::string& host, uint16_t port,
                         const std::string& proxy_host, uint16_t proxy_port);

// Frees the SSL session (when there is one and SSL is available), closes the
// socket and empties the record. An empty record is left alone.
void CloseKeepAlive(KeepAliveConnection& connection);

// Returns a connection to the pool: appended to the tail when it is still
// usable (WaitForSocketData), otherwise closed. The record is emptied.
void ReleaseKeepAlive(KeepAliveConnection& connection);

// Takes the oldest pooled connection of key under the pool lock: pooled
// connections of that key that are no longer usable are closed on the way
// ("Closing keep-alive socket"); the first usable one is handed out ("Re-using
// keep-alive socket", tag "GetAccountingKeepAlive") and true returned.
// False, with out empty, when none is left. Connections of other keys stay.
bool GetAccountingKeepAlive(const std::string& key, KeepAliveConnection& out);

// Shutdown: closes every pooled connection.
void DrainKeepAlivePool();

}  // namespace gw
