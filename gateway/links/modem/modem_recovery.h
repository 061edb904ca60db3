// Remedies for a modem that hangs, loses its network or goes silent, from
// the mildest up: a health test, switching the radio on, a hard reset by
// whatever command the modem takes, reopening a silent port at every speed,
// power-cycling a USB modem through a helper program, restarting the
// computer. Each blocks for its commands' time limits and keeps no state.
#pragma once

#include <string>

#include "gateway/links/modem/modem_device.h"

namespace gw::modem {

// "ATE0V1"; then wake the modem (ESC, CR, AT); then drop DTR for 5 s and
// try again. With store_check also "AT+CPMS=?" and "AT+CPMS?", and the
// radio is switched on when "AT+CFUN?" says it is off. True when it passed.
bool ModemTest(ModemSession& session, bool store_check);
// True when the radio was off and "AT+CFUN=1" was accepted.
bool ModemPowerUp(ModemSession& session);
// Powers up, then waits for an operator ("AT+COPS?", 18 tries) and a
// message store that answers ("AT+CPMS?", 10 tries).
bool ModemWaitForPowerUp(ModemSession& session);
// The reset commands in turn ("AT+CFUN=1,1" when listed, "AT*E2RESET",
// "AT!RESET", "AT+CFUN=1,1"), then "AT+CFUN=1" as a soft reset.
bool ModemHardReset(ModemSession& session);
// Opens the port of `name` into session.device exclusively and tries every
// speed from 460800 down to 9600; on the first pass also a hard reset,
// then, when that worked, 15 s and a second pass. Closes the port again;
// true when the modem answered at some speed.
bool HammerNonResponsiveModem(ModemSession& session, const std::string& name, const std::string& pin);
// Runs the [ORVIK] USBResetProgram with "ENABLE"/"DISABLE" and the modem's
// device path; true when it ended with 0 or 1 within 60 s. False when no
// program is set.
bool ResetUSBModem(const std::string& name, bool enable);
// Logs the warning and runs [ORVIK] RestartCommand; with none set it only
// logs. True when the command ran and ended with 0.
bool RestartLocalServer();
// Always false on this system.
inline bool IsWow64() { return false; }

}  // namespace gw::modem
