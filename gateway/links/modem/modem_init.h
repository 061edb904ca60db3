// Bringing an opened modem to the point where it sends and receives: the
// PIN, the connection's own commands, echo off, the message service and
// format, new-message indications, the message stores and the modem's own
// number; and the command that leaves indications as they were at close.
// Runs on the connection's thread; every command and reply is logged.
#pragma once

#include <string>

#include "gateway/links/modem/modem_device.h"
#include "gateway/links/modem/modem_receive.h"
#include "gateway/links/modem/modem_settings.h"

namespace gw::modem {

// What one run of the link learns about its modem.
struct ModemRunState {
  bool phase2 = false;          // "AT+CSMS=1" taken, or "+CSMS: 1,..."
  bool text_mode = false;       // "AT+CMGF=1" taken
  bool wavecom = false;         // "ATI0" says so
  bool extra_cr = false;        // ModemSendExtraCR, or a Nokia modem
  uint32_t delay_after_send = 0;  // ms; 7500 for a Nokia modem without a setting
  std::string smsc;             // the service centre in use
  std::string own_number;       // PhoneNumber, else what "AT+CNUM" says
  StoreFlags stores;
  std::string store;            // the store polled ("" when none)
  std::string close_command;    // "AT+CNMI=2,0" when receiving
};

// Sends a command of the connection's section (CommandPreInit<n> and the
// like) and logs the outcome; failures are only logged.
void RunSectionCommands(ModemSession& session, const std::string& section, const char* prefix);

// The initialisation after the device was opened. "" when the modem is
// ready, else the failure text (a "Modem Failure -- ..." line).
std::string InitializeModem(ModemSession& session, const ModemSettings& settings,
                            const std::string& section, ModemRunState& run);

// After the modem passed its first test: indications and stores (when
// receiving), the packet or circuit service for messages, the modem's own
// number and CommandPostInit<n>. Never fails: a modem that takes no
// indications still sends.
void FinishInitialization(ModemSession& session, const ModemSettings& settings,
                          const std::string& section, ModemRunState& run);

// The number of a "+CNUM:" reply: the second field without quotes, "+"
// kept or added before the digits, at most 50 digits; "" when none.
std::string NumberFromCnum(const std::string& reply);

}  // namespace gw::modem
