// Process-wide parts of the CIMD2 engine, on the shared core of
// libs/smsc_engine. See the header.
#include "libs/hespel/cimd_engine.h"

#include <atomic>
#include <cstdarg>
#include <utility>

#include "libs/hespel/cimd_session.h"
#include "libs/smsc_engine/engine_log.h"
#include "libs/smsc_engine/receipt_memory.h"
#include "libs/smsc_engine/session_table.h"

namespace hespel {
namespace {

// Both callback slots are atomics so a setter on one thread and a link's reader on another need no
// shared lock; null means not registered.
std::atomic<CIMDReceiveMessageCallback> g_receive{nullptr};
std::atomic<CIMDReceiveMessageCallbackEx> g_receive_ex{nullptr};
// Starts as HESPEL_RESPONSE_WAIT_SECONDS in milliseconds; only SetResponseWaitMsForTest changes it
// afterwards.
std::atomic<uint32_t> g_response_wait_ms{HESPEL_RESPONSE_WAIT_SECONDS * 1000};

// Function-local static, built on first use (thread-safe initialisation since C++11) and sized by
// HESPEL_RECEIPT_MEMORY, so every link places receipts through the same memory.
smsc::ReceiptMemory& Receipts() {
  static smsc::ReceiptMemory memory(HESPEL_RECEIPT_MEMORY);
  return memory;
}

// Same lazy static as the receipt memory: one table for the whole process, so a socket number
// found by one call is the same link for the next.
smsc::SessionTable<Session>& Sessions() {
  static smsc::SessionTable<Session> table;
  return table;
}

}  // namespace

// Kept outside the anonymous namespace because sessions log through it; the wrappers below only
// forward to it.
smsc::EngineLog& Log() {
  static smsc::EngineLog log;
  return log;
}

void SetDebugMode(bool on) { Log().SetDebugMode(on); }
bool DebugMode() { return Log().DebugMode(); }
void SetLogCallback(CIMDLogCallback callback) { Log().SetCallback(callback); }

// The variadic arguments are passed on as a va_list, and va_end runs only after VDebug has used
// them.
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

void SetReceiveCallback(CIMDReceiveMessageCallback callback) { g_receive.store(callback); }
void SetReceiveCallbackEx(CIMDReceiveMessageCallbackEx callback) { g_receive_ex.store(callback); }

// Each callback is loaded once, so a concurrent change cannot make the null check and the call see
// different pointers.
bool DeliverInbound(const std::string& connection, const InboundMessage& message) {
  CIMDReceiveMessageCallbackEx extended = g_receive_ex.load();
  CIMDReceiveMessageCallback plain = g_receive.load();
  // With nothing registered the message counts as not taken, and receipt lookup is skipped.
  if (extended == nullptr && plain == nullptr) return false;
  std::string id;
  std::string extra;
  std::string text = message.data;
  // A receipt's SMSC key is mapped back to the gateway's ids, and the text is rebuilt in the
  // id:/stat: form; for ordinary messages id and extra stay empty and the text is the message
  // data.
  if (message.receipt) {
    smsc::ReceiptIds ids = smsc::IdsForReceipt(Receipts(), message.smsc_key);
    id = std::move(ids.id);
    extra = std::move(ids.extra);
    text = ReceiptText(message, id);
  }
  // The extended callback wins when both are set; only a return of exactly 1 counts as taken, so 0
  // or 2 both give false.
  if (extended != nullptr) {
    return extended(connection.c_str(), message.sender.c_str(), message.recipient.c_str(),
                    message.pid, message.dcs, message.udh.c_str(), text.c_str(),
                    message.msg_flags, message.binary ? 1 : 0, id.c_str(), extra.c_str()) == 1;
  }
  return plain(connection.c_str(), message.sender.c_str(), message.recipient.c_str(), message.pid,
               message.dcs, message.udh.c_str(), text.c_str(), message.binary ? 1 : 0) == 1;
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

// Atomic so a test can shorten the wait while links read it.
void SetResponseWaitMsForTest(uint32_t ms) { g_response_wait_ms.store(ms); }
uint32_t ResponseWaitMs() { return g_response_wait_ms.load(); }

}  // namespace hespel
