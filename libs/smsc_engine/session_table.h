// The table of an SMSC engine's links by socket: the gateway names a link
// by the socket it owns, so the engine finds its session by that number,
// and tells a reused number by the peer it was connected to. In memory
// only. Thread-safe; never blocks but on its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/socket.h"

namespace smsc {

// Session: constructed from (fd, connection) and tells its peer_address()
// and peer_port().
template <typename Session>
class SessionTable {
 public:
  // A new link on fd, retiring whatever the number held before.
  std::shared_ptr<Session> Start(int fd, const std::string& connection) {
    auto session = std::make_shared<Session>(fd, connection);
    std::lock_guard<std::mutex> lock(mutex_);
    by_fd_[fd] = session;
    return session;
  }

  // The link on fd; null when there is none.
  std::shared_ptr<Session> Find(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_fd_.find(fd);
    return it == by_fd_.end() ? nullptr : it->second;
  }

  // The link on fd, or a new one for a socket the table has not seen (an
  // accepted receive-port connection) or whose peer changed (a reused
  // number); null for a socket that is not connected and not known.
  std::shared_ptr<Session> FindOrAdopt(int fd, const std::string& connection) {
    uint32_t address = 0;
    uint16_t port = 0;
    const bool connected = plat::PeerAddress(fd, &address, &port);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = by_fd_.find(fd);
      if (it != by_fd_.end() && (!connected || (it->second->peer_address() == address &&
                                                it->second->peer_port() == port))) {
        return it->second;
      }
    }
    if (!connected) return nullptr;
    return Start(fd, connection);
  }

 private:
  std::mutex mutex_;
  std::map<int, std::shared_ptr<Session>> by_fd_;
};

}  // namespace smsc
