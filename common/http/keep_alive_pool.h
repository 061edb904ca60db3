// Kept-alive HTTP connections: the connection record a caller holds between
// requests, and the pools where idle connections of the callbacks wait for
// the next request (one pool in the gateway; the relay keeps three, for its
// SMS accounting, MMS accounting and MMS routing callbacks). Each connection
// carries the key of what it is connected to (scheme, host and port, and the
// proxy when one is used), and a pool hands out only connections of the key
// asked for. A connection taken from a pool belongs to the taking thread
// until it is released again. No files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "common/runtime/ferlo_api.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace common {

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

// A first-in first-out list of idle connections under a lock of its own,
// which is held only while a record is linked or unlinked. Safe from any
// thread.
class KeepAlivePool {
 public:
  // tag: the name the pool's log lines go under.
  explicit KeepAlivePool(const char* tag) : tag_(tag) {}
  KeepAlivePool(const KeepAlivePool&) = delete;
  KeepAlivePool& operator=(const KeepAlivePool&) = delete;
  ~KeepAlivePool() { Drain(); }

  // Returns a connection: appended to the tail when it is still usable
  // (WaitForSocketData), otherwise closed. The record is emptied.
  void Release(KeepAliveConnection& connection);

  // Takes the oldest pooled connection of key: pooled connections of that
  // key that are no longer usable are closed on the way ("Closing
  // keep-alive socket"); the first usable one is handed out ("Re-using
  // keep-alive socket") and true returned. False, with out empty, when none
  // is left. Connections of other keys stay.
  bool Get(const std::string& key, KeepAliveConnection& out);

  // Shutdown: closes every pooled connection.
  void Drain();

  // Connections pooled now.
  size_t Size();

 private:
  bool TakeNext(const std::string& key, KeepAliveConnection& out);

  const char* tag_;
  plat::CriticalSection lock_;
  std::list<KeepAliveConnection> connections_;
};

}  // namespace common
