// Event log, operator alert mail and queue-size alerts.
//
// Important events go to the system event log (syslog, ident "ZintSMS")
// unless DisableEventLog, and as alert mails to AlertEMailRecip: the gateway
// sends no mail itself but publishes a mail file <8 hex digits>.RFC into the
// relay's outbound mail queue QUIBOUT under the program data directory, which
// the relay's mail sender delivers and deletes. Once-a-day markers (such as
// SOCKET.ERR) are empty files in the private data directory whose
// modification date is the day of the last report. ThreadScanAlerts watches
// the outbound queue size and saves the unique-id counter each minute.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/files/alert_mail.h"

namespace gw {

// Event kinds: common::kAlertInformation (0), kAlertError (1),
// kAlertWarning (2).

// Publishes an alert mail when AlertEMailRecip is set and the kind's switch
// (AlertEMailSendInfo, AlertEMailSendError, AlertEMailSendWarning, each
// default "Yes") allows it. True when a mail file was written.
bool SendAlertEMail(int kind, std::string_view text);
// SendAlertEMail, then the event log unless DisableEventLog.
void LogEventAndAlert(int kind, std::string_view text);
// Reports as LogEventAndAlert at most once a day per marker: a marker from an
// earlier day is removed, and the marker is created exclusively, so of two
// threads only one reports. marker is a plain file name. True when reported.
bool LogEventOncePerDay(std::string_view marker, int kind, std::string_view text);

// Thread procedure, started once by main: each minute refreshes the IPNotify
// flag, counts *.REQ files in the queue root and its immediate
// subdirectories, raises a "Message Queue Size Alert" (at most once an hour)
// while the count exceeds AlertEMailQueueSize and a "Resolved" notice when it
// falls back, and saves the unique-id counter. Ends when the program stops.
void ThreadScanAlerts();

// ---- Pieces of ThreadScanAlerts (exposed for tests) --------------------------

// The outbound queue count: files matching *.REQ (any case) in the queue
// root and its immediate subdirectories. Stops early when the program stops.
uint32_t CountOutboundQueue();
// One check of the queue-size alert with the count, the AlertEMailQueueSize
// threshold (0 disables) and the time in seconds: sends the alert or the
// resolved notice as due. Returns 1 when an alert was sent, -1 for a
// resolved notice, 0 otherwise.
int CheckQueueSizeAlert(uint32_t count, uint32_t threshold, int64_t now_seconds);

}  // namespace gw
