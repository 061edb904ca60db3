// The connection thread frame: ThreadProcessModem, the thread procedure that
// serves one outbound connection (an SMSC over SMPP, UCP/EMI, CIMD2 or
// HTTP, a GSM or IP modem, or the SDK link's virtual SMSC), and the link
// life cycle that every protocol branch shares.
//
// main starts ThreadCount threads per Modem<n> connection (argument n) and
// one thread with argument 0 for the virtual SMSC. Each thread derives its
// connection's name and INI section from the index, waits while it is a
// backup whose primary works, picks the protocol branch by the name's
// prefix, and starts the whole connection again when its settings change.
//
// Files: reads ORVIK.INI (through pradlo); writes the connection's error
// status file <private data>/<connection>.ERR while it fails (the status
// pages and other connections' backup checks read it) and SMSOUT "System"
// lines for link events; raises the interface-down and interface-up events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "gateway/message/queue_walk.h"
#include "gateway/message/skip_queue.h"

namespace gw {

// The name of connection 0, the SDK link's virtual SMSC.
inline constexpr char kVirtualSmscName[] = "SDKLINK - VirtualSMSC";

// The protocol branch of a connection, by the prefix of its name (without
// regard to case): "SMPP - ", "UCP - ", "CIMD - ", "HTTP - ", "SDKLink - ";
// every other name is a GSM or IP modem.
enum class LinkKind { Smpp, Ucp, Cimd, Http, SdkLink, Modem };
LinkKind LinkKindOf(std::string_view connection);

// One per thread, owned by it; branches read and change it freely.
struct ConnectionThreadState {
  uint32_t index = 0;        // 0: the virtual SMSC; n: Modem<n>
  std::string connection;    // the connection's name
  std::string section;       // FormatLinkName(connection)
  std::string route_name;    // RouteName of the section (a branch may refresh it)
  std::string backup_for;    // BackupForRoute without "Modem - "; empty: no backup
  std::string primary_connection;  // the primary, when backup_for names a connection
  std::string primary_route;       // the primary's RouteName, or backup_for itself

  bool restart = false;                  // start the connection again with fresh settings
  uint32_t failures = 0;                 // failed attempts since the last success
  bool interface_down_reported = false;  // the interface-down event went out for this outage

  int32_t retry_max_attempts = 20;  // RetryMaxAttempts, re-read by the periodic checks
  uint32_t send_interval_ms = 0;    // from SMSCSendLimit; 0 = no pacing
  uint32_t last_send_tick = 0;      // tick of the last paced submission
  bool paced_before = false;

  bool disable_delivery_receipt = false;  // the branch's DisableDeliveryReceipt

  uint64_t activity_seen = 0;  // QueueActivityCount() when the last pass began
  SkipQ skip;                 // freed when the branch returns
  OutboundQueueScan scan;     // the thread's view of the outbound queue

  // The branch's settings check ("CheckReload...Set"): true when the
  // connection must start again. Set by the branch when it starts.
  std::function<bool()> settings_changed;
};

// The number of threads to start for a connection whose ThreadCount asks
// for `requested` (below 1 means 1). A modem gets one: its port is opened
// exclusively, so a second thread could only fail to open it, raise the
// interface-down event and, with RebootOnModemError, restart a healthy
// computer. Asking for more is logged once, here.
uint32_t ConnectionThreadCount(std::string_view connection, long requested);

// Thread procedure. Returns when the program stops or the connection's
// Modem<index> entry is empty (read again at every restart).
void ThreadProcessModem(uint32_t index);

// True when the branch must return to the frame: the program stops or the
// restart flag is set.
bool ShouldLeaveBranch(const ConnectionThreadState& state);

// The checks a branch makes after each queue directory, after every 256
// messages sent from one directory, and once a second while it waits:
// unless the restart flag is set, the branch's settings check may set it;
// a backup whose primary works again sets it; RetryMaxAttempts and the send
// interval are read again.
void RunPeriodicChecks(ConnectionThreadState& state);

// For index > 0: true, with the log line "Connection settings have changed
// for %s, init required for %s." under tag, when the Modem<index> entry no
// longer names this connection (compared without regard to case).
bool ConnectionNameChanged(const ConnectionThreadState& state, const char* tag);

// ---- Link life cycle ------------------------------------------------------------

// A failed connection attempt (library missing, socket, bind, connect, SSL
// or login failure): counts it and reports the text as an SMSOUT "System"
// line, a debug-log line under "ThreadProcessModem" and the connection's
// error status file.
void ReportLinkFailure(ConnectionThreadState& state, std::string_view text);
// A working connection: clears the error status file, reports the recovery
// when the interface was reported down, and clears the failure count.
void ReportLinkUp(ConnectionThreadState& state);
// A working link that was lost (closed by the peer, or no longer
// answering): the error status file holds the text at once, so that the
// status pages and the backup checks do not count the connection as
// working while it waits to connect again; a debug-log line under
// "ThreadProcessModem". Not a failed start: the wait before the next
// attempt stays as it is.
void ReportLinkLost(ConnectionThreadState& state, std::string_view text);
// After an attempt ended for any reason: raises the failure count to 1 when
// it is 0, reports the interface as down once after the third failure in a
// row, then waits in one-second steps (making the periodic checks each
// second) until GetInitialRetryTime says the next attempt is due, and makes
// the checks once more. True when the next attempt should be made; false
// when the program stops or the restart flag is set.
bool WaitToReconnect(ConnectionThreadState& state);

// Waits until the send interval of SMSCSendLimit has passed since the last
// paced submission (not at all for the first, or when there is no limit),
// then notes the time. Ends early when the program stops.
void WaitSendInterval(ConnectionThreadState& state);

// The wait between two queue passes of the HTTP SMSC and SDK link branches:
// none when the pass had to leave work behind, 1 s when it sent something
// (or met files it should look at again soon), otherwise 30 s in one-second
// steps with the periodic checks; ends early when the program stops or a
// restart is due.
void WaitBetweenPasses(ConnectionThreadState& state, bool sent, bool work_left);

// ---- Branches ---------------------------------------------------------------------

using ConnectionBranch = void (*)(ConnectionThreadState& state);
// Registers the branch of a kind of link; each link installs its own once at
// start-up, before the connection threads start. Without one, connections of
// that kind fail every attempt (for SMPP with "SMPP Failure -- Support DLL
// LURVIN.DLL did not initialize").
void SetLinkBranch(LinkKind kind, ConnectionBranch branch);

// The branch for connections whose protocol engine or device this build
// cannot drive: every attempt fails with failure_text and follows the link
// life cycle (error status file, interface events, reconnect waits) until
// the program stops or the settings change. The reason goes to the debug log
// once per start of the connection.
void RunUnavailableBranch(ConnectionThreadState& state, std::string_view failure_text,
                          std::string_view reason);

}  // namespace gw
