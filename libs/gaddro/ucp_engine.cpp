// Process-wide parts of the UCP engine. See the header. Texts from the
// SMSC may reach a log line, so control characters are replaced before the
// line leaves.
#include "libs/gaddro/ucp_engine.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "libs/gaddro/ucp_session.h"
#include "platform/socket.h"

namespace gaddro {
namespace {

std::atomic<bool> g_debug{false};
std::atomic<UCPLogCallback> g_log{nullptr};
std::atomic<UCPReceiveMessageCallback> g_receive{nullptr};
std::atomic<uint32_t> g_response_wait_ms{GADDRO_RESPONSE_WAIT_SECONDS * 1000};

void Emit(const char* tag, const char* format, va_list args) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  for (char* p = buffer; *p; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';
  }
  if (UCPLogCallback callback = g_log.load()) {
    callback(tag, buffer);
  } else if (g_debug.load()) {
    std::fprintf(stderr, "%s: %s\n", tag, buffer);
  }
}

struct ReceiptMemory {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> ids;
  std::deque<std::string> order;  // oldest first
};
ReceiptMemory& Receipts() {
  static ReceiptMemory memory;
  return memory;
}

struct SessionTable {
  std::mutex mutex;
  std::map<int, std::shared_ptr<Session>> by_fd;
};
SessionTable& Sessions() {
  static SessionTable table;
  return table;
}

}  // namespace

void SetDebugMode(bool on) { g_debug.store(on); }
bool DebugMode() { return g_debug.load(); }
void SetLogCallback(UCPLogCallback callback) { g_log.store(callback); }

void Debug(const char* tag, const char* format, ...) {
  if (!g_debug.load()) return;
  va_list args;
  va_start(args, format);
  Emit(tag, format, args);
  va_end(args);
}

void Notice(const char* tag, const char* format, ...) {
  if (!g_debug.load() && g_log.load() == nullptr) return;
  va_list args;
  va_start(args, format);
  Emit(tag, format, args);
  va_end(args);
}

void SetReceiveCallback(UCPReceiveMessageCallback callback) { g_receive.store(callback); }

bool DeliverInbound(const std::string& connection, const InboundMessage& message) {
  UCPReceiveMessageCallback callback = g_receive.load();
  if (callback == nullptr) return false;
  if (!message.receipt) {
    return callback(connection.c_str(), message.sender.c_str(), message.recipient.c_str(),
                    message.pid, message.dcs, message.udh.c_str(), message.data.c_str(),
                    message.msg_flags, message.binary ? 1 : 0, "", "") == 1;
  }
  std::string id = LookUpSubmit(message.smsc_key);
  std::string extra = "ReceiptMsgIdOrig=" + message.smsc_key;
  if (id.empty()) {
    id = message.smsc_key;
    extra += "; ResolveReceiptID=Yes";
  }
  const std::string text = ReceiptText(message, id);
  return callback(connection.c_str(), message.sender.c_str(), message.recipient.c_str(),
                  message.pid, message.dcs, "", text.c_str(), message.msg_flags, 0, id.c_str(),
                  extra.c_str()) == 1;
}

void RememberSubmit(const std::string& smsc_key, const std::string& our_id) {
  if (smsc_key.empty() || our_id.empty()) return;
  ReceiptMemory& memory = Receipts();
  std::lock_guard<std::mutex> lock(memory.mutex);
  if (memory.ids.insert_or_assign(smsc_key, our_id).second) memory.order.push_back(smsc_key);
  while (memory.order.size() > GADDRO_RECEIPT_MEMORY) {
    memory.ids.erase(memory.order.front());
    memory.order.pop_front();
  }
}

std::string LookUpSubmit(const std::string& smsc_key) {
  ReceiptMemory& memory = Receipts();
  std::lock_guard<std::mutex> lock(memory.mutex);
  auto it = memory.ids.find(smsc_key);
  return it == memory.ids.end() ? std::string() : it->second;
}

std::shared_ptr<Session> StartSession(int fd, const std::string& connection) {
  auto session = std::make_shared<Session>(fd, connection);
  SessionTable& table = Sessions();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.by_fd[fd] = session;
  return session;
}

std::shared_ptr<Session> FindSession(int fd) {
  SessionTable& table = Sessions();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.by_fd.find(fd);
  return it == table.by_fd.end() ? nullptr : it->second;
}

std::shared_ptr<Session> FindOrAdoptSession(int fd, const std::string& connection) {
  uint32_t address = 0;
  uint16_t port = 0;
  const bool connected = plat::PeerAddress(fd, &address, &port);
  {
    SessionTable& table = Sessions();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.by_fd.find(fd);
    if (it != table.by_fd.end() &&
        (!connected || (it->second->peer_address() == address && it->second->peer_port() == port))) {
      return it->second;
    }
  }
  if (!connected) return nullptr;
  return StartSession(fd, connection);
}

void SetResponseWaitMsForTest(uint32_t ms) { g_response_wait_ms.store(ms); }
uint32_t ResponseWaitMs() { return g_response_wait_ms.load(); }

}  // namespace gaddro
