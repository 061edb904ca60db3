// The SMPP client link: a connection named "SMPP - host:port" to an SMSC.
// The gateway opens the TCP socket (optionally bound to a local address
// and port, optionally wrapped in TLS by ferlo) and hands it to the SMPP
// engine liblurvin.so (gateway/core/protocol_binding.h), which speaks the
// protocol. This file holds the link's settings, the connect-and-bind
// sequence, the branch that the connection thread frame runs for SMPP
// names, the separate receiver bind, the threads that drain the engine's
// queue of received messages, and the receive callback that hands every
// received message and receipt to inbound processing.
//
// Files: reads the connection's section of ORVIK.INI (through pradlo);
// writes SMSOUT "System" lines, the connection's error status file and,
// through the send loops (smpp_send_loops.h), the queue files it sends.
// Received messages become SMS-IN files written by ProcessInboundSMS.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gateway/links/connection_thread.h"
#include "gateway/links/received_messages.h"
#include "libs/lurvin/lurvin_api.h"
#include "platform/socket.h"

namespace gw {

// The settings of one SMPP connection, from its section of ORVIK.INI.
struct SmppLinkSettings {
  uint32_t version = LURVIN_VERSION_34;  // SMPPVersion: "v3.3" (any case) gives 0x33
  std::string UserName;
  std::string Password;
  std::string AddressRange;  // address range (and its TON/NPI) of the binds
  std::string SystemType;
  std::string SenderAddress;  // the allowed senders, comma-separated
  std::string DefaultSender;  // its first entry
  std::string BindIP;
  bool Receive = false;
  bool ReceiveSingleConnection = false;
  bool SenderAddressOverride = true;
  uint32_t KeepAliveSeconds = 58;  // 58 when the key is empty; 0 = none
  uint32_t KeepAliveMs = 58000;
  uint16_t SenderLocalPort = 0;    // SenderPort "local[:remote]"
  uint16_t SenderRemotePort = 0;
  uint16_t ReceiverLocalPort = 0;  // ReceiverPort, the same for the receiver bind
  uint16_t ReceiverRemotePort = 0;
  bool WDPAdaptation = false;
  bool UseTLV = false;
  bool UseSSL = false;
  std::string RouteName;
  std::string Validity;
  bool DisableDeliveryReceipt = false;
  uint32_t WindowSize = 0;         // 0: the synchronous loop
  uint32_t CommandTimeout = 120;   // seconds; 0 reads as 120
  // CommandTimeout as the section gives it (0: not given): the wait of the
  // link's binds, submits and enquire links; 0 leaves the engine's own.
  uint32_t ResponseWaitSeconds = 0;
  bool RoutePrefOnly = false;
  std::string Route1;
  bool receive_only = false;       // Receive, not single, RoutePrefOnly, no Route1

  // The bind kind this connection uses: receiver when receive-only,
  // transceiver with ReceiveSingleConnection, else transmitter.
  uint32_t BindKind() const;
  // Whether a separate receiver bind runs beside the transmitter.
  bool SeparateReceiver() const { return Receive && !ReceiveSingleConnection && !receive_only; }
};

// Reads the settings from the section of connection (FormatLinkName). Logs
// "Receive only connection for %s" under "ThreadProcessModem" for a
// receive-only connection.
void LoadSmppSettings(std::string_view connection, SmppLinkSettings& settings);

// True when the connection must be started again. index > 0 first compares
// [ORVIK] Modem<index> with the connection's name ("Connection settings
// have changed for %s, init required for %s."); index -1 (the receiver
// thread) skips that. Then re-reads the section: keys whose change needs a
// reconnection are compared (texts without regard to case; WindowSize only
// between 0 and not 0; a connection newly receive-only), all others are
// taken over at once. Logs "Connection settings have changed, requiring a
// reconnection" under "CheckReloadSmppSet" when something counts.
bool CheckReloadSmppSet(int index, std::string_view connection, SmppLinkSettings& settings);

// The engine's receive callback (SMPPSetReceiveMessageCallback). Hands the
// message or receipt to ProcessInboundSMS; when that takes it over, writes
// the SMSIN line (unless the extra parameters hold "ResolveReceiptID=Yes",
// which inbound processing logs once it has resolved the receipt) and the
// "SMSIN" accounting report, and returns 1. When inbound processing cannot
// store it, returns 0 so that the engine answers with a temporary error and
// the SMSC delivers it again.
int SMPPReceiveMessageCallback(const char* connection, const char* sender, const char* recipient,
                               unsigned int pid, unsigned int dcs, const char* udh,
                               const char* text, unsigned int msg_flags, int binary,
                               const char* message_id, const char* extra_parameters);

// Stop requests and "ended" flags shared by a branch and the threads it
// starts. Each thread holds its own reference, so a thread that ends late
// never touches freed memory when the link restarts.
struct SmppReceiverBlock {
  std::string connection;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
};
struct SmppReceiveQueueBlock {
  std::string connection;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::atomic<int> running{0};
};

// The separate receiver bind (bind kind receiver) of a connection.
void ThreadProcessSMPPReceive(std::shared_ptr<SmppReceiverBlock> block);
// Drains the engine's queue of received messages for the connection: calls
// SMPPReceiveFromAsyncQ, then waits up to 5 s on "SmppReceiveAsync".
void ThreadProcessSMPPReceiveAsyncQ(std::shared_ptr<SmppReceiveQueueBlock> block);

// The SMPP branch of ThreadProcessModem. Returns when the program stops or
// the connection must start again.
void RunSmppBranch(ConnectionThreadState& state);

// Installs the SMPP branch into the connection thread frame when the
// engine is bound. Called once by main at start-up, before the connection
// threads start.
void InstallSmppLink();

}  // namespace gw
