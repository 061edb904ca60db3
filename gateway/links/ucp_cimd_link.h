// The client links to an SMSC over UCP/EMI ("UCP - host:port") and CIMD2
// ("CIMD - host:port"): one design, two engines. The gateway opens (and
// optionally binds) the TCP socket; the engine (libgaddro.so or
// libhespel.so, bound at start) connects, logs in and speaks the protocol
// on it, one request at a time. This file holds what both kinds share: the
// connect-and-login attempt with its failure texts, the send loop over the
// outbound queue (send_cycle.h) and the end-of-pass keep-alive, link check
// and yield. The engines are reached through UcpCimdEngine, which
// gateway/links/ucp/ and gateway/links/cimd/ implement over their library;
// the receive listener is in ucp_cimd_receive.h.
//
// Files: as the send cycle (queue files, .ERR copies, failure receipts),
// SMSOUT "System" lines and the connection's error status file (through the
// connection thread frame).
#pragma once

#include <cstdint>
#include <string>

#include "gateway/links/connection_thread.h"
#include "gateway/links/ucp_cimd_settings.h"
#include "platform/socket.h"

namespace gw {

// One protocol engine as the link calls it. connection is the link's name,
// or null for a connection the SMSC opened to the receive port. Results are
// 0 for success, else the SMSC's code or the library's own (from
// 0xFFFF0000 up, always worth a retry).
class UcpCimdEngine {
 public:
  virtual ~UcpCimdEngine() = default;
  // "UCP" or "CIMD": the word every text of the link is made with.
  virtual const char* Word() const = 0;
  // "UCP Failure -- Support DLL GADDRO.DLL did not initialize" and the like.
  virtual const char* MissingText() const = 0;
  // Log tags: "CheckReloadUcpSet", "ThreadProcessUCPReceive",
  // "ThreadProcessUCPReceiveConnection" and the CIMD2 ones.
  virtual const char* ReloadTag() const = 0;
  virtual const char* ReceiveTag() const = 0;
  virtual const char* ReceiveConnectionTag() const = 0;
  // The engine is bound.
  virtual bool Loaded() const = 0;
  virtual uint32_t Connect(plat::Socket socket, const char* connection, const char* host,
                           uint32_t port) const = 0;
  virtual uint32_t Bind(plat::Socket socket, const char* connection, const char* user,
                        const char* password) const = 0;
  // smsc_id gets the SMSC's name of an accepted message, under which its
  // receipts come back (empty when the SMSC or the engine gives none).
  virtual uint32_t Submit(plat::Socket socket, const char* connection, const char* sender,
                          const char* recipient, uint32_t pid, uint32_t dcs, const char* udh,
                          const char* data, uint32_t msg_flags, int binary,
                          const char* extra_parameters, std::string& smsc_id) const = 0;
  virtual uint32_t EnquireLink(plat::Socket socket, const char* connection,
                               const char* user) const = 0;
  virtual bool CheckLink(plat::Socket socket, const char* connection) const = 0;
  virtual uint32_t Yield(plat::Socket socket, const char* connection,
                         uint32_t wait_seconds) const = 0;
  virtual std::string ErrorText(uint32_t code) const = 0;
  // The [ORVIK] reject list of the protocol (UCPRejectErrorCodes,
  // CIMDRejectErrorCodes).
  virtual bool IsRejectCode(uint32_t code) const = 0;
  // Registers the receive callback(s) with the engine.
  virtual void RegisterReceiveCallbacks() const = 0;
};

// Room for the SMSC's name of an accepted message ("recipient:time stamp").
inline constexpr size_t kSmscIdSize = 150;

// Codes the libraries use for their own failures (link lost, time-out):
// never final by a reject list, whatever it says.
inline bool IsEngineOwnCode(uint32_t code) { return code >= 0xFFFF0000u; }

// The failure when a submit fails with code: final when the SMSC's code is
// in the reject list or the message is past its maximum age; the send
// cycle adds the RetryMaxAttempts rule.
bool IsFinalUcpCimdFailure(const UcpCimdEngine& engine, uint32_t code, bool past_max_age);

// The wait of the end-of-pass yield in seconds: 1, or with more than 20000
// skipped files that count / 10000, at most 5; with a keep-alive, no longer
// than until the next one is due (0 when it is).
uint32_t UcpCimdPassYieldSeconds(size_t skipped_files, uint32_t keep_alive_ms,
                                 uint32_t ms_since_activity);

// The branch of ThreadProcessModem for a UCP or CIMD2 connection. Returns
// when the program stops or the connection must start again.
void RunUcpCimdBranch(ConnectionThreadState& state, const UcpCimdEngine& engine);

}  // namespace gw
