// ModemReset of libvadrin.so: resets a GSM modem that dial-up users share
// with the gateway's sending thread, the way the gateway resets it. The
// modem's serial device and its settings come from ORVIK.INI (read through
// pradlo, never written): [Modem Ports] maps the name to a device, the
// connection's section (and [ORVIK]) say whether a hard reset is allowed
// (ModemHardResetAfterError), its PIN and its own first commands
// (CommandPreInit<n>). The port is opened exclusively for the reset and
// closed again, so a holder of the port (the gateway's modem thread, pppd)
// makes the reset fail rather than share the line; callers reset a modem
// they hold in the pool. Every wait is bounded (about two minutes at most).
#include <chrono>
#include <string>

#include "common/modem/modem_names.h"
#include "common/modem/modem_reset.h"
#include "common/runtime/vadrin_api.h"
#include "common/strings/strings.h"
#include "libs/pradlo/ini_snapshot.h"
#include "platform/serial.h"
#include "platform/thread.h"

namespace vadrin {
namespace {

constexpr uint32_t kWriteMs = 11000;
constexpr unsigned kFirstAnswerSeconds = 3;
// A modem that restarts (a USB modem leaves and comes back) has this long
// to answer again.
constexpr unsigned kRestartSeconds = 30;
constexpr uint32_t kRestartPauseMs = 2000;
constexpr unsigned kPinSeconds = 30;
constexpr unsigned kCommandSeconds = 10;
constexpr unsigned kMaxInitCommands = 20;
constexpr size_t kMaxReply = 4096;
constexpr size_t kMaxName = 250;

bool UsableName(const char* modem) {
  if (modem == nullptr || modem[0] == '\0') return false;
  size_t length = 0;
  for (const char* p = modem; *p != '\0'; ++p, ++length) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || length >= kMaxName) return false;
  }
  return true;
}

// A reply is complete at its final result code.
bool FinalResult(const std::string& reply) {
  return common::IsOkResponse(reply) || reply.find("ERROR\r") != std::string::npos ||
         reply.find("ERROR\n") != std::string::npos;
}

// The modem's port and the AT exchange over it.
class ResetPort {
 public:
  explicit ResetPort(std::string device) : device_(std::move(device)) {}

  void Close() { port_.Close(); }
  bool Open() {
    port_.Close();
    int err = 0;
    return port_.Open(device_, true, &err);
  }
  // Sends command and reads until its final result code or seconds pass.
  // False when the command could not be written.
  bool Ask(const char* command, unsigned seconds, std::string& reply) {
    reply.clear();
    if (!port_.IsOpen()) return false;
    port_.Purge();
    const std::string text(command);
    if (port_.Write(text.data(), text.size(), kWriteMs) != static_cast<long>(text.size())) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[512];
    while (!FinalResult(reply) && reply.size() < kMaxReply) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      const long got = port_.Read(buffer, sizeof buffer, static_cast<uint32_t>(left));
      if (got < 0) break;
      reply.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }
  bool AskOk(const char* command, unsigned seconds) {
    std::string reply;
    return Ask(command, seconds, reply) && common::IsOkResponse(reply);
  }
  // Waits until the modem answers "AT" again, opening the port anew while
  // it is gone.
  bool WaitUntilAnswering(unsigned seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if ((port_.IsOpen() || Open()) && AskOk("AT\r", 1)) return true;
      port_.Close();
      plat::SleepMs(1000);
    }
    return false;
  }

 private:
  std::string device_;
  plat::SerialPort port_;
};

bool Flag(const std::string& value, bool fallback) { return value.empty() ? fallback : common::IsTrueValue(value); }

// The first steps of the gateway's initialisation: the PIN when the SIM
// asks for it, the connection's CommandPreInit<n>, echo off.
void Initialise(ResetPort& port, const pradlo::IniSnapshot& ini, const std::string& section) {
  std::string reply;
  const std::string pin = ini.GetString(section, "PIN");
  if (!pin.empty() && pin.size() <= 20 && pin.find_first_of("\"\r\n") == std::string::npos &&
      port.Ask("AT+CPIN?\r", 5, reply) && reply.find("READY") == std::string::npos) {
    port.Ask(("AT+CPIN=\"" + pin + "\"\r").c_str(), kPinSeconds, reply);
  }
  for (unsigned n = 1; n <= kMaxInitCommands; ++n) {
    const std::string command = ini.GetString(section, "CommandPreInit" + std::to_string(n));
    if (command.empty() || command.find_first_of("\r\n") != std::string::npos) break;
    port.Ask((command + "\r").c_str(), kCommandSeconds, reply);
  }
  port.Ask("ATE0V1\r", kCommandSeconds, reply);
}

}  // namespace
}  // namespace vadrin

extern "C" VADRIN_EXPORT int ModemReset(const char* modem) {
  if (!vadrin::UsableName(modem)) return 0;
  const pradlo::IniSnapshot ini = pradlo::SMSIniGetSnapshot();
  const std::string key = common::ModemPortKey(modem);
  const std::string device = common::ModemPortPath(modem, ini.GetString("Modem Ports", key));
  // An IP modem or a name without a serial device has nothing to reset here.
  if (device.empty()) return 0;
  vadrin::ResetPort port(device);
  // A modem that answers nothing takes no reset command either; the
  // gateway's modem thread wakes it when it opens the port again.
  if (!port.Open() || !port.AskOk("AT\r", vadrin::kFirstAnswerSeconds)) return 0;
  const std::string section = common::FormatLinkName(modem);
  const bool hard = vadrin::Flag(ini.GetString("ORVIK", "ModemHardResetAfterError"), true) &&
                    vadrin::Flag(ini.GetString(section, "ModemHardResetAfterError"), true);
  bool reset = false;
  if (hard) {
    common::ModemExchange exchange;
    exchange.ask = [&port](const char* command, unsigned seconds, std::string& reply) {
      return port.Ask(command, seconds, reply);
    };
    reset = common::ModemHardReset(exchange);
  } else {
    reset = port.AskOk("AT+CFUN=1\r", vadrin::kCommandSeconds);
  }
  if (!reset) return 0;
  // The modem restarts after its answer: wait for it from a fresh open.
  port.Close();
  plat::SleepMs(vadrin::kRestartPauseMs);
  if (!port.WaitUntilAnswering(vadrin::kRestartSeconds)) return 0;
  vadrin::Initialise(port, ini, section);
  return 1;
}
