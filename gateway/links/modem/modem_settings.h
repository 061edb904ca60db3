// The settings of one GSM or IP modem connection, read from its section of
// ORVIK.INI (and a few [ORVIK] values) when the link starts, and the check
// between queue passes that decides whether a change needs the modem to be
// opened again. Reads ORVIK.INI through pradlo; writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gw::modem {

struct ModemSettings {
  std::string PhoneNumber;   // the modem's own number (cut at the first ",")
  std::string PIN;
  std::string SMSC;          // normalised: optional "+" and digits
  bool ExcludeSMSC = false;
  bool ModemTextMode = false;
  bool AllowPhase2Plus = false;
  bool ModemSendWorkaround = false;
  bool ModemSendResponseSimple = true;
  bool ModemSendExtraCR = false;
  uint32_t DelayAfterSend = 0;   // ms
  uint32_t DelayAfterError = 0;  // ms
  std::string ReceiveTo;     // a store name; "" with ReceiveDirect
  bool ReceiveDirect = false;
  std::string RouteName;
  std::string Validity;
  bool DisableDeliveryReceipt = false;
  bool ReceiveMMS = false;
  std::string SMSAccess;     // "GPRS", "GSM" or other
  bool ReceiveSMS = false;
  bool ModemHardResetAfterError = true;
  uint32_t ReceivePoll = 2000;   // ms
  bool RebootOnModemError = false;
  bool ResetUSBDevices = false;
  uint32_t MMSModeSwitchTimeout = 15;  // s
};

// Fills settings from the connection's section (its name as ORVIK.INI
// writes it: "Modem - COM3:" for the modem COM3:) and [ORVIK]; a missing
// section is logged and gives the defaults.
void LoadModemSettings(const std::string& connection, ModemSettings& settings);

// True when the connection must be opened again: Modem<index> no longer
// names it, or one of the settings the open modem depends on changed. The
// other values are taken over into settings silently.
bool CheckReloadModemSet(uint32_t index, const std::string& connection, ModemSettings& settings);

// The numbered command keys of the section (CommandPreInit1, 2, ...) up to
// the first empty one, with their key names.
struct NumberedCommand {
  std::string key;
  std::string command;
};
std::vector<NumberedCommand> ReadNumberedCommands(const std::string& section,
                                                  std::string_view prefix);

}  // namespace gw::modem
