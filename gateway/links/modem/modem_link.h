// The GSM and IP modem link: the branch that the connection thread frame
// runs for a connection named "COMn:", a name mapped in [Modem Ports], or
// "IPModem - host:port". It takes the modem from the modem arbiter, opens
// and initialises it, then alternates queue passes (each message through
// "AT+CMGS" in PDU or text mode) with polls of the message stores, tests
// the modem when a submission fails and escalates to a hard reset, and
// closes the modem with indications switched back off.
//
// One thread serves a modem connection: a port opened exclusively cannot
// be shared, so ThreadCount does not apply (ConnectionThreadCount).
//
// Files: reads the connection's section of ORVIK.INI, writes USBReEnable
// there before a restart of the computer; sends and deletes queue files
// through the send cycle; writes SMSOUT "System" lines and the
// connection's error status file; received messages and receipts become
// SMS-IN files through inbound processing, and SMSIN lines.
#pragma once

#include "gateway/links/connection_thread.h"

namespace gw {

// The branch for modem connections.
void RunModemBranch(ConnectionThreadState& state);

// Registers RunModemBranch with the connection thread frame; main calls it
// once at start-up.
void InstallModemLink();

}  // namespace gw
