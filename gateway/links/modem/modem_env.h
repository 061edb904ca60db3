// The modem code's one door to the gateway around it: the debug log and the
// settings it reads (the process-wide [ORVIK] values, the [Modem Ports]
// names of serial devices, the helper programs). Everything else in this
// folder includes this file, never the gateway's own headers.
#pragma once

#include <cstdint>
#include <string>

namespace gw::modem {

// One debug-log event under tag (also echoed to standard error).
void Log(const char* tag, const char* text);
void LogF(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// True when [ORVIK] Debug is on (hex dumps of Telnet packets).
bool DebugOn();
// True once the program is stopping: every wait of the modem code ends.
bool ProgramStopping();

// [ORVIK] values the AT exchange reads, fixed for the life of the process.
struct IoSettings {
  uint32_t send_delay_ms = 0;         // ModemSendDelay
  uint32_t max_bytes_per_send = 16;   // ModemMaxBytesPerSend (0 means 16)
  uint32_t ip_max_bytes = 1;          // IPModemMaxBytes (0 means 1)
  bool old_handler = false;           // OldModemHandler
  bool debug2 = false;                // Debug2
  // Milliseconds in one second of the protocol's waits: 1000 in the
  // program; tests shorten the long waits of recovery with a smaller value.
  uint32_t ms_per_second = 1000;
};
IoSettings ReadIoSettings();

// [ORVIK] TestZeroMR, read on every call.
bool ReadTestZeroMR();
// [ORVIK] DebugModemPoll, read on every poll.
bool ReadDebugModemPoll();
// [ORVIK] DisableInvalidStatusReportCheck and OldModemReceiptFormat.
bool ReadDisableInvalidStatusReportCheck();
bool ReadOldModemReceiptFormat();

// The device path of a modem name through [Modem Ports] of ORVIK.INI: the
// key is the name without a trailing ":" ("COM3=/dev/ttyUSB0"). Without a
// key, "COMn:" falls back to /dev/ttyS(n-1); any other name gives "".
std::string ModemPortPath(const std::string& name);

// A key of a connection's own section of ORVIK.INI ("" when missing).
std::string ReadConnectionSetting(const std::string& section, const std::string& key);

// [ORVIK] USBResetProgram and RestartCommand: the programs that stand in
// for the USB power-cycling helper and the reboot of the computer ("" when
// not set).
std::string ReadUsbResetProgram();
std::string ReadRestartCommand();

}  // namespace gw::modem
