// Process-wide parts of the UCP engine, on the shared core of
// libs/smsc_engine. See the header.
#include "libs/gaddro/ucp_engine.h"

#include <atomic>
#include <cstdarg>
#include <utility>

#include "libs/gaddro/ucp_session.h"
#include "libs/smsc_engine/engine_log.h"
#include "libs/smsc_engine/receipt_memory.h"
#include "libs/smsc_engine/session_table.h"

namespace gaddro {
namespace {

// Atomic so that the callback can be replaced while sessions on other threads deliver messages.
std::atomic<UCPReceiveMessageCallback> g_receive{nullptr};
std::atomic<uint32_t> g_response_wait_ms{GADDRO_RESPONSE_WAIT_SECONDS * 1000};

smsc::ReceiptMemory& Receipts() {
  // One memory for the whole process, built on first use and sized by GADDRO_RECEIPT_MEMORY; every
  // submit and receipt of every link shares it.
  static smsc::ReceiptMemory memory(GADDRO_RECEIPT_MEMORY);
  return memory;
}

smsc::SessionTable<Session>& Sessions() {
  static smsc::SessionTable<Session> table;
  return table;
}

}  // namespace

smsc::EngineLog& Log() {
  static smsc::EngineLog log;
  return log;
}

void SetDebugMode(bool on) { Log().SetDebugMode(on); }
bool DebugMode() { return Log().DebugMode(); }
void SetLogCallback(UCPLogCallback callback) { Log().SetCallback(callback); }

void Debug(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log().VDebug(tag, format, args);
  va_end(args);
}

void Notice(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log().VNotice(tag, format, args);
  va_end(args);
}

void SetReceiveCallback(UCPReceiveMessageCallback callback) { g_receive.store(callback); }

bool DeliverInbound(const std::string& connection, const InboundMessage& message) {
  UCPReceiveMessageCallback callback = g_receive.load();
  // Without a callback nothing is delivered and false is returned; a callback counts as having
  // taken the message only when it returns exactly 1.
  if (callback == nullptr) return false;
  if (!message.receipt) {
    return callback(connection.c_str(), message.sender.c_str(), message.recipient.c_str(),
                    message.pid, message.dcs, message.udh.c_str(), message.data.c_str(),
                    message.msg_flags, message.binary ? 1 : 0, "", "") == 1;
  }
  // A receipt gets the id pair remembered for its SMSC key at submit time, an empty UDH, binary 0
  // and text built by ReceiptText.
  const smsc::ReceiptIds ids = smsc::IdsForReceipt(Receipts(), message.smsc_key);
  const std::string& id = ids.id;
  const std::string& extra = ids.extra;
  const std::string text = ReceiptText(message, id);
  return callback(connection.c_str(), message.sender.c_str(), message.recipient.c_str(),
                  message.pid, message.dcs, "", text.c_str(), message.msg_flags, 0, id.c_str(),
                  extra.c_str()) == 1;
}

void RememberSubmit(const std::string& smsc_key, const std::string& our_id) {
  Receipts().Remember(smsc_key, our_id);
}

std::string LookUpSubmit(const std::string& smsc_key) { return Receipts().LookUp(smsc_key); }

std::shared_ptr<Session> StartSession(int fd, const std::string& connection) {
  return Sessions().Start(fd, connection);
}

std::shared_ptr<Session> FindSession(int fd) { return Sessions().Find(fd); }

std::shared_ptr<Session> FindOrAdoptSession(int fd, const std::string& connection) {
  return Sessions().FindOrAdopt(fd, connection);
}

void SetResponseWaitMsForTest(uint32_t ms) { g_response_wait_ms.store(ms); }
// Read on each call, so a test's new value applies from the next exchange.
uint32_t ResponseWaitMs() { return g_response_wait_ms.load(); }

}  // namespace gaddro
