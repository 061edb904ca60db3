// Process-wide parts of the CIMD2 engine: debug mode and log lines, the
// gateway's receive callback, the memory that places receipts (SMSC key ->
// the gateway's id) and the table of links by socket. No files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "libs/hespel/hespel_api.h"
#include "libs/hespel/cimd_message.h"
#include "libs/smsc_engine/engine_log.h"

namespace hespel {

class Session;

// The engine's log (the links log through it).
smsc::EngineLog& Log();
void SetDebugMode(bool on);
bool DebugMode();
void SetLogCallback(CIMDLogCallback callback);
// A debug line; skipped (without formatting) when debug mode is off.
void Debug(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A notable event (a peer's fault, a lost link): always to the callback,
// to standard error in debug mode.
void Notice(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

void SetReceiveCallback(CIMDReceiveMessageCallback callback);
void SetReceiveCallbackEx(CIMDReceiveMessageCallbackEx callback);
// Hands a received message or status report to the gateway's callback
// (the extended one when registered, else the plain one);
// true when it was taken over. No engine lock but the link's is held.
bool DeliverInbound(const std::string& connection, const InboundMessage& message);

// Remembers that the SMSC accepted our_id as smsc_key; the oldest pairs
// are forgotten beyond HESPEL_RECEIPT_MEMORY.
void RememberSubmit(const std::string& smsc_key, const std::string& our_id);
// The gateway's id for an SMSC key; empty when unknown.
std::string LookUpSubmit(const std::string& smsc_key);

// A new link on fd, retiring whatever the number held before.
std::shared_ptr<Session> StartSession(int fd, const std::string& connection);
// The link on fd; null when there is none.
std::shared_ptr<Session> FindSession(int fd);
// The link on fd, or a new one for a socket the library has not seen (an
// accepted receive-port connection) or whose peer changed (a reused number).
std::shared_ptr<Session> FindOrAdoptSession(int fd, const std::string& connection);

// Test hook: the longest wait for an answer, in milliseconds.
void SetResponseWaitMsForTest(uint32_t ms);
uint32_t ResponseWaitMs();

}  // namespace hespel
