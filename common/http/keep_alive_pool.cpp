// The keep-alive pools. See the header.
#include "common/http/keep_alive_pool.h"

#include <mutex>

#include "common/runtime/library_binding.h"
#include "common/runtime/sockets.h"
#include "common/strings/log.h"

namespace common {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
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

void KeepAlivePool::Release(KeepAliveConnection& connection) {
  if (!connection.IsOpen()) {
    connection = KeepAliveConnection();
    return;
  }
  if (WaitForSocketData(connection.socket) == 0) {
    CloseKeepAlive(connection);
    return;
  }
  {
    std::lock_guard<plat::CriticalSection> hold(lock_);
    connections_.push_back(std::move(connection));
  }
  connection = KeepAliveConnection();
}

bool KeepAlivePool::Get(const std::string& key, KeepAliveConnection& out) {
  out = KeepAliveConnection();
  KeepAliveConnection next;
  while (TakeNext(key, next)) {
    if (WaitForSocketData(next.socket) != 0) {
      Log(tag_, "Re-using keep-alive socket");
      out = std::move(next);
      return true;
    }
    Log(tag_, "Closing keep-alive socket");
    CloseKeepAlive(next);
  }
  return false;
}

void KeepAlivePool::Drain() {
  std::list<KeepAliveConnection> all;
  {
    std::lock_guard<plat::CriticalSection> hold(lock_);
    all.swap(connections_);
  }
  for (KeepAliveConnection& connection : all) CloseKeepAlive(connection);
}

size_t KeepAlivePool::Size() {
  std::lock_guard<plat::CriticalSection> hold(lock_);
  return connections_.size();
}

// The next pooled connection of key, unlinked; false when there is none.
bool KeepAlivePool::TakeNext(const std::string& key, KeepAliveConnection& out) {
  std::lock_guard<plat::CriticalSection> hold(lock_);
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->key == key) {
      out = std::move(*it);
      connections_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace common
