// The gateway's debug log and settings for the modem code; see modem_env.h.
#include "gateway/links/modem/modem_env.h"

#include <cstdarg>

#include "common/modem/modem_names.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/process_state.h"
#include "gateway/core/settings.h"
#include "libs/pradlo/pradlo.h"

namespace gw::modem {

// Passes the text straight to the gateway's debug log under the given tag.
void Log(const char* tag, const char* text) { gw::DebugLog(tag, text); }

// Formats with printf-style arguments into a string first; when common::VFormatString reports
// failure nothing is logged, not even a partial text.
void LogF(const char* tag, const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  const bool ok = common::VFormatString(text, format, args);
  va_end(args);
  if (ok) gw::DebugLog(tag, text.c_str());
}

bool DebugOn() { return gw::Settings().Debug; }

bool ProgramStopping() { return gw::StopRequested(); }

// Copies the process-wide settings into IoSettings, mapping a zero ModemMaxBytesPerSend to 16 and
// a zero IPModemMaxBytes to 1 so neither size reaches the exchange as zero; ms_per_second keeps
// its default.
IoSettings ReadIoSettings() {
  const GlobalSettings& s = gw::Settings();
  IoSettings io;
  io.send_delay_ms = s.ModemSendDelay;
  io.max_bytes_per_send = s.ModemMaxBytesPerSend == 0 ? 16 : s.ModemMaxBytesPerSend;
  io.ip_max_bytes = s.IPModemMaxBytes == 0 ? 1 : s.IPModemMaxBytes;
  io.old_handler = s.OldModemHandler;
  io.debug2 = s.Debug2;
  return io;
}

namespace {
// Reads one [ORVIK] key from the INI file on each call and tests it with IsTrueValue; def is the
// text used when the key is missing.
bool OrvikFlag(const char* key, const char* def) {
  return common::IsTrueValue(pradlo::SMSIniGetProfileString("ORVIK", key, def));
}
}  // namespace

// Unlike the gw::Settings() values below, these two are re-read from the INI file on every call,
// so a change is seen at the next call.
bool ReadTestZeroMR() { return OrvikFlag("TestZeroMR", ""); }
bool ReadDebugModemPoll() { return OrvikFlag("DebugModemPoll", "No"); }
bool ReadDisableInvalidStatusReportCheck() { return gw::Settings().DisableInvalidStatusReportCheck; }
bool ReadOldModemReceiptFormat() { return gw::Settings().OldModemReceiptFormat; }

// An empty key from ModemPortKey ends the lookup with ""; otherwise the [Modem Ports] value for
// that key ("" when missing) goes to common::ModemPortPath together with the name.
std::string ModemPortPath(const std::string& name) {
  const std::string key = common::ModemPortKey(name);
  if (key.empty()) return "";
  return common::ModemPortPath(name, pradlo::SMSIniGetProfileString("Modem Ports", key, ""));
}

std::string ReadConnectionSetting(const std::string& section, const std::string& key) {
  return pradlo::SMSIniGetProfileString(section, key, "");
}

std::string ReadUsbResetProgram() {
  return pradlo::SMSIniGetProfileString("ORVIK", "USBResetProgram", "");
}
std::string ReadRestartCommand() {
  return pradlo::SMSIniGetProfileString("ORVIK", "RestartCommand", "");
}

}  // namespace gw::modem
