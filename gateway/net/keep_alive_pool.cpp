// The keep-alive pool: a first-in first-out list under one lock, which is
// held only while a record is linked or unlinked.
#include "gateway/net/keep_alive_pool.h"

#include <list>
#include <mutex>

#include "common/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/library_binding.h"
#include "gateway/net/sockets.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr const char* kTag = "GetAccountingKeepAlive";

struct Pool {
  plat::CriticalSection lock;
  std::list<KeepAliveConnection> connections;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: threads may still release at exit
  return *pool;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The next pooled connection of key, unlinked; false when there is none.
bool TakeNext(const std::string& key, KeepAliveConnection& out) {
  Pool& pool = ThePool();
  std::lock_guard<plat::CriticalSection> hold(pool.lock);
  for (auto it = pool.connections.begin(); it != pool.connections.end(); ++it) {
    if (it->key == key) {
      out = std::move(*it);
      pool.connections.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string KeepAliveKey(const std::string& scheme, const std::string& host, uint16_t port,
                         const std::string& proxy_host, uint16_t proxy_port) {
  std::string key = Lower(scheme) + "://" + Lower(host) + ":" + std::to_string(port);
  if (!proxy_host.empty()) key += " via " + Lower(proxy_host) + ":" + std::to_string(proxy_port);
  return key;
}

void CloseKeepAlive(KeepAliveConnection& connection) {
  if (connection.ssl != nullptr && SslAvailable()) Ssl()->sslFreeSession(connection.ssl);
  plat::CloseSocket(connection.socket);
  connection = KeepAliveConnection();
}

void ReleaseKeepAlive(KeepAliveConnection& connection) {
  if (!connection.IsOpen()) {
    connection = KeepAliveConnection();
    return;
  }
  if (WaitForSocketData(connection.socket) == 0) {
    CloseKeepAlive(connection);
    return;
  }
  Pool& pool = ThePool();
  {
    std::lock_guard<plat::CriticalSection> hold(pool.lock);
    pool.connections.push_back(std::move(connection));
  }
  connection = KeepAliveConnection();
}

bool GetAccountingKeepAlive(const std::string& key, KeepAliveConnection& out) {
  out = KeepAliveConnection();
  KeepAliveConnection next;
  while (TakeNext(key, next)) {
    if (WaitForSocketData(next.socket) != 0) {
      DebugLog(kTag, "Re-using keep-alive socket");
      out = std::move(next);
      return true;
    }
    DebugLog(kTag, "Closing keep-alive socket");
    CloseKeepAlive(next);
  }
  return false;
}

void DrainKeepAlivePool() {
  Pool& pool = ThePool();
  std::list<KeepAliveConnection> all;
  {
    std::lock_guard<plat::CriticalSection> hold(pool.lock);
    all.swap(pool.connections);
  }
  for (KeepAliveConnection& connection : all) CloseKeepAlive(connection);
}

}  // namespace gw
