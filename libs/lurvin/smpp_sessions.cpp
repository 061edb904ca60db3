// Tables of links by socket number.
#include "libs/lurvin/smpp_sessions.h"

#include <map>
#include <mutex>
#include <vector>

namespace lurvin {
namespace {

std::mutex g_mutex;
std::map<int, std::shared_ptr<Session>> g_client;  // by socket
std::map<int, std::shared_ptr<Session>> g_server;  // by socket

std::map<int, std::shared_ptr<Session>>& Table(Role role) {
  return role == Role::kClient ? g_client : g_server;
}

// Takes the links on fd out of both tables; g_mutex held.
void TakeOut(int fd, std::vector<std::shared_ptr<Session>>* out) {
  for (auto* table : {&g_client, &g_server}) {
    auto it = table->find(fd);
    if (it != table->end()) {
      out->push_back(std::move(it->second));
      table->erase(it);
    }
  }
  // Links that are over hold nothing of the gateway's any more; drop them
  // here so the tables do not keep every socket number ever used.
  for (auto* table : {&g_client, &g_server}) {
    std::erase_if(*table, [](const auto& entry) { return entry.second->lost(); });
  }
}

void Retire(std::vector<std::shared_ptr<Session>>& old) {
  for (auto& session : old) session->MarkLost("socket reused", false, false);
}

}  // namespace

std::shared_ptr<Session> StartSession(Role role, int fd, FerloSession* ssl,
                                      const std::string& connection) {
  auto session = std::make_shared<Session>(role, fd, ssl, connection);
  std::vector<std::shared_ptr<Session>> old;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    TakeOut(fd, &old);
    Table(role)[fd] = session;
  }
  Retire(old);
  return session;
}

std::shared_ptr<Session> FindSession(Role role, int fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& table = Table(role);
  auto it = table.find(fd);
  return it == table.end() ? nullptr : it->second;
}

void ForgetSession(Role role, int fd, const Session* session) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& table = Table(role);
  auto it = table.find(fd);
  if (it != table.end() && it->second.get() == session) table.erase(it);
}

void RetireSessions(int fd) {
  std::vector<std::shared_ptr<Session>> old;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    TakeOut(fd, &old);
  }
  Retire(old);
}

void HousekeepConnection(const std::string& connection) {
  std::vector<std::shared_ptr<Session>> links;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& [fd, session] : g_client) {
      if (session->connection() == connection) links.push_back(session);
    }
  }
  for (auto& session : links) session->Housekeep();
}

}  // namespace lurvin
