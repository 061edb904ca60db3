// A modem connection's settings; see modem_settings.h.
#include "gateway/links/modem/modem_settings.h"

#include <cstdlib>

#include "common/strings/strings.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "libs/pradlo/ini_snapshot.h"
#include "libs/pradlo/pradlo.h"

namespace gw::modem {

namespace {

constexpr char kReloadTag[] = "CheckReloadModemSet";

// Leading blanks are skipped and reading stops at the first non-digit, so "15s" gives 15. Text
// that does not start with a digit gives the fallback.
uint32_t Number(const std::string& text, uint32_t fallback) {
  size_t pos = common::SkipBlanks(text);
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return fallback;
  uint64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
    // Values above 4294967 give the fallback, so a value can later be multiplied by 1000 without
    // overflow. For example, "4294968" gives the fallback, while "5" gives 5000 ms at the
    // ReceivePoll line.
    if (value > 0xFFFFFFFFull / 1000) return fallback;
  }
  return static_cast<uint32_t>(value);
}

std::string Cut(std::string text, size_t size) {
  if (text.size() > size) text.resize(size);
  return text;
}

void Read(const pradlo::IniSnapshot& ini, const std::string& connection, ModemSettings& s) {
  const std::string section = FormatLinkName(connection);
  auto get = [&](const char* key) { return ini.GetString(section, key); };
  auto flag = [&](const char* key) { return common::IsTrueValue(get(key)); };
  auto flag_or = [&](const std::string& value, bool fallback) {
    return value.empty() ? fallback : common::IsTrueValue(value);
  };
  // The settings are reset first, so values from an earlier read never carry over.
  s = ModemSettings();
  std::string phone = Cut(get("PhoneNumber"), 250);
  // The phone value is cut to 250 characters, and then at its first comma.
  s.PhoneNumber = phone.substr(0, phone.find(','));
  s.PIN = Cut(get("PIN"), 20);
  s.SMSC = Cut(get("SMSC"), 50);
  common::NormalisePhoneNumber(s.SMSC, nullptr);
  s.ExcludeSMSC = flag("ExcludeSMSC");
  s.ModemTextMode = flag("ModemTextMode");
  s.AllowPhase2Plus = flag("AllowPhase2Plus");
  // Without its own key, the workaround is on only when the connection name contains both
  // "Multitech" and "CDMA", ignoring case.
  s.ModemSendWorkaround =
      flag_or(get("ModemSendWorkaround"), common::FindNoCase(connection, "Multitech") != std::string::npos &&
                                              common::FindNoCase(connection, "CDMA") != std::string::npos);
  s.ModemSendResponseSimple = flag_or(get("ModemSendResponseSimple"), true);
  s.ModemSendExtraCR = flag("ModemSendExtraCR");
  s.DelayAfterSend = Number(get("DelayAfterSend"), 0);
  s.DelayAfterError = Number(get("DelayAfterError"), 0);
  std::string receive_to = Cut(get("ReceiveTo"), 20);
  s.ReceiveDirect = common::EqualsNoCase(receive_to, "Direct");
  s.ReceiveTo = s.ReceiveDirect ? std::string() : receive_to;
  s.RouteName = Cut(get("RouteName"), 100);
  s.Validity = Cut(get("Validity"), 50);
  s.DisableDeliveryReceipt = flag("DisableDeliveryReceipt");
  s.ReceiveMMS = flag("ReceiveMMS");
  s.SMSAccess = Cut(get("SMSAccess"), 20);
  // Without its own key, ReceiveSMS follows the [ORVIK] value.
  s.ReceiveSMS = flag_or(get("ReceiveSMS"), common::IsTrueValue(ini.GetString("ORVIK", "ReceiveSMS")));
  // A hard reset after error needs neither the [ORVIK] nor the connection key to be false. An
  // empty key counts as true.
  s.ModemHardResetAfterError =
      flag_or(ini.GetString("ORVIK", "ModemHardResetAfterError"), true) &&
      flag_or(get("ModemHardResetAfterError"), true);
  std::string poll = get("ReceivePoll");
  // The default poll interval is 3 s for direct receiving and 2 s otherwise. An unparsable value
  // or 0 becomes 1000 ms.
  uint32_t seconds = Number(poll.empty() ? (s.ReceiveDirect ? "3" : "2") : poll, 0);
  s.ReceivePoll = seconds == 0 ? 1000 : seconds * 1000;
  s.RebootOnModemError = flag("RebootOnModemError");
  // Without its own key, ResetUSBDevices follows RebootOnModemError.
  s.ResetUSBDevices = flag_or(get("ResetUSBDevices"), s.RebootOnModemError);
  s.MMSModeSwitchTimeout = Number(ini.GetString("ORVIK", "MMSModeSwitchTimeout", "15"), 15);
}

}  // namespace

void LoadModemSettings(const std::string& connection, ModemSettings& settings) {
  const pradlo::IniSnapshot ini = pradlo::SMSIniGetSnapshot();
  // A section under another name (the port alone, say) would be ignored
  // without a word, and the modem run on defaults: say which one is read.
  const std::string section = FormatLinkName(connection);
  if (ini.FindSection(section) == nullptr)
    DebugLogF("LoadModemSettings", "No section [%s] in ORVIK.INI for the connection %s: its defaults are used",
              section.c_str(), connection.c_str());
  // The read runs even without a section, so the [ORVIK] fallbacks still apply.
  Read(ini, connection, settings);
}

bool CheckReloadModemSet(uint32_t index, const std::string& connection, ModemSettings& settings) {
  const pradlo::IniSnapshot ini = pradlo::SMSIniGetSnapshot();
  // Index 0 skips the check of the name. When Modem<index> names another connection, this returns
  // before settings are touched.
  if (index > 0) {
    std::string now = ini.GetString("ORVIK", "Modem" + std::to_string(index));
    if (!common::EqualsNoCase(now, connection)) {
      DebugLogF(kReloadTag, "Connection settings have changed for %s, init required for %s.",
                connection.c_str(), now.c_str());
      return true;
    }
  }
  ModemSettings fresh;
  Read(ini, connection, fresh);
  const ModemSettings& old = settings;
  // Only these fields force a reconnection. ReceiveTo and SMSAccess are compared ignoring case.
  bool changed = fresh.SMSC != old.SMSC || fresh.ModemTextMode != old.ModemTextMode ||
                 fresh.AllowPhase2Plus != old.AllowPhase2Plus ||
                 fresh.ModemSendExtraCR != old.ModemSendExtraCR ||
                 fresh.DelayAfterSend != old.DelayAfterSend ||
                 !common::EqualsNoCase(fresh.ReceiveTo, old.ReceiveTo) ||
                 fresh.ReceiveDirect != old.ReceiveDirect || fresh.ReceiveMMS != old.ReceiveMMS ||
                 fresh.ReceiveSMS != old.ReceiveSMS ||
                 !common::EqualsNoCase(fresh.SMSAccess, old.SMSAccess);
  settings = std::move(fresh);
  if (changed) DebugLog(kReloadTag, "Connection settings have changed, requiring a reconnection");
  return changed;
}

std::vector<NumberedCommand> ReadNumberedCommands(const std::string& section,
                                                  std::string_view prefix) {
  std::vector<NumberedCommand> commands;
  const pradlo::IniSnapshot ini = pradlo::SMSIniGetSnapshot();
  // Numbering starts at 1 and stops at the first empty value, so with keys 1, 2 and 4, only 1 and
  // 2 are returned.
  for (unsigned n = 1;; ++n) {
    std::string key = std::string(prefix) + std::to_string(n);
    std::string value = ini.GetString(section, key);
    if (value.empty()) break;
    commands.push_back({key, value});
  }
  return commands;
}

}  // namespace gw::modem
