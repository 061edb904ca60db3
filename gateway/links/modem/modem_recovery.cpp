// Modem test, reset and recovery; see modem_recovery.h.
#include "gateway/links/modem/modem_recovery.h"

#include <cerrno>
#include <cstring>

#include "common/modem/modem_reset.h"
#include "common/strings/strings.h"
#include "platform/process.h"

namespace gw::modem {

namespace {

// Sends command and reads for seconds; false when the send failed.
bool Ask(ModemSession& session, const char* command, std::string& reply, unsigned seconds) {
  reply.clear();
  if (!SendModemCommand(session, command)) return false;
  ReadModemResponse(session, reply, seconds);
  return true;
}

// Returns true only when the send worked and the reply was OK. When `sent` is given, it records
// the send result alone, so a caller can tell a failed send from a refused command.
bool AskOk(ModemSession& session, const char* command, unsigned seconds, bool* sent = nullptr) {
  std::string reply;
  const bool ok = Ask(session, command, reply, seconds);
  if (sent) *sent = ok;
  return ok && IsOkResponse(reply);
}

// The value after "+CFUN:" (blanks skipped), or "" when there is none.
std::string CfunValue(const std::string& reply) {
  // For "\r\n+CFUN: 1\r\n" this gives "1". The 6 skips the tag's own length. When no CR, LF or
  // comma follows, the subtraction gives a length past the end, and substr clamps it to the rest
  // of the reply.
  const size_t tag = reply.find("+CFUN:");
  if (tag == std::string::npos) return "";
  const size_t from = common::SkipBlanks(reply, tag + 6);
  return reply.substr(from, reply.find_first_of("\r\n,", from) - from);
}

}  // namespace

// The health check escalates in three steps, and each later step runs only when the one before
// failed: a plain "ATE0V1", then a wake-up sequence and a retry, then a DTR drop and a retry.
bool ModemTest(ModemSession& session, bool store_check) {
  Log("ModemTest", session.connection.c_str());
  bool pass = AskOk(session, "ATE0V1\r", 10);
  if (!pass) {
    SendModemCommand(session, std::string(1, kEsc));
    Log("ThreadProcessModem", "OUT: \033");
    session.Sleep(100);
    SendModemCommand(session, "\r");
    Log("ThreadProcessModem", "OUT: \\r");
    SendModemCommand(session, "AT\r");
    Log("ThreadProcessModem", "OUT: AT");
    std::string reply;
    // Drains up to ten leftover replies, each within 1 s, so that no stale answer is read as the
    // reply to the second "ATE0V1".
    for (int i = 0; i < 10 && ReadModemResponse(session, reply, 1) > 0; ++i)
      LogF("ThreadProcessModem", "IN: %s", reply.c_str());
    pass = AskOk(session, "ATE0V1\r", 10);
  }
  if (!pass) {
    Log("ModemTest", "Dropping DTR");
    // DTR is held low for 5 s and then high for 5 s before the last try.
    session.device.SetDtr(false);
    session.Sleep(5000);
    session.device.SetDtr(true);
    session.Sleep(5000);
    pass = AskOk(session, "ATE0V1\r", 10);
  }
  // Both message-store queries must be sent and must contain "+CPMS:". This step runs only when
  // the modem has already passed.
  if (store_check && pass) {
    std::string reply;
    pass = Ask(session, "AT+CPMS=?\r", reply, 10) && reply.find("+CPMS:") != std::string::npos &&
           Ask(session, "AT+CPMS?\r", reply, 10) && reply.find("+CPMS:") != std::string::npos;
  }
  // The radio check runs even when the test failed, and its outcome never changes `pass`.
  // ModemWaitForPowerUp asks "AT+CFUN?" again itself, so a powered-off radio sees the query and
  // "AT+CFUN=1" twice.
  if (store_check) {
    std::string reply;
    if (Ask(session, "AT+CFUN?\r", reply, 10) && reply.find("+CFUN:") != std::string::npos &&
        CfunValue(reply) != "1" && AskOk(session, "AT+CFUN=1\r", 10)) {
      Log("ModemPowerUp", "Powering Up Modem");
      ModemWaitForPowerUp(session);
    }
  }
  Log("ModemTest", pass ? "OK" : "Failed");
  return pass;
}

// False covers four cases: the send failed, there was no "+CFUN:", the radio already reported "1",
// or "AT+CFUN=1" was refused. False therefore does not always mean a fault.
bool ModemPowerUp(ModemSession& session) {
  std::string reply;
  if (!Ask(session, "AT+CFUN?\r", reply, 10)) return false;
  if (reply.find("+CFUN:") == std::string::npos || CfunValue(reply) == "1") return false;
  if (!AskOk(session, "AT+CFUN=1\r", 10)) return false;
  Log("ModemPowerUp", "Powering Up Modem");
  return true;
}

bool ModemWaitForPowerUp(ModemSession& session) {
  // The power-up result is ignored: the wait runs whether or not the radio was just switched on.
  ModemPowerUp(session);
  std::string reply;
  bool registered = false;
  for (int i = 0; i < 18 && !registered && !session.Stopping(); ++i) {
    // A failed send or an empty reply ends the operator wait at once, and the modem counts as not
    // registered.
    if (!Ask(session, "AT+COPS?\r", reply, 10) || reply.empty()) break;
    Log("ModemWaitForPowerUp", reply.c_str());
    const size_t tag = reply.find("+COPS:");
    // A reply without "+COPS:" is retried at once, without the 5 s pause.
    if (tag == std::string::npos) continue;
    // "+COPS: 0,0,\"Net\"" has a comma after the mode digits and counts as registered. "+COPS: 0"
    // has none, so the loop sleeps 5 s and asks again.
    size_t p = common::SkipBlanks(reply, tag + 6);
    while (p < reply.size() && reply[p] >= '0' && reply[p] <= '9') ++p;
    p = common::SkipBlanks(reply, p);
    if (p < reply.size() && reply[p] == ',') {
      registered = true;
    } else {
      session.Sleep(5000);
    }
  }
  if (registered) {
    // Up to ten tries, 2 s apart. Any reply without "+CMS ERROR" counts as ready.
    for (int i = 0; i < 10 && !session.Stopping(); ++i) {
      if (!Ask(session, "AT+CPMS?\r", reply, 10) || reply.empty()) break;
      if (reply.find("+CMS ERROR") == std::string::npos) {
        Log("ModemWaitForPowerUp", "Modem Ready");
        return true;
      }
      session.Sleep(2000);
    }
  }
  Log("ModemWaitForPowerUp", "Modem not ready");
  return false;
}

bool ModemHardReset(ModemSession& session) {
  // Pending input is purged so that no old bytes are read as replies to the reset commands.
  session.device.Purge();
  common::ModemExchange exchange;
  // The lambdas hold `session` by reference; the exchange lives only for this call.
  exchange.ask = [&session](const char* command, unsigned seconds, std::string& reply) {
    return Ask(session, command, reply, seconds);
  };
  exchange.log = [](const char* text) { Log("ModemHardReset", text); };
  return common::ModemHardReset(exchange);
}

bool HammerNonResponsiveModem(ModemSession& session, const std::string& name, const std::string& pin) {
  (void)pin;  // the PIN is entered by the link once the modem answers
  const char* tag = "HammerNonResponsiveModem";
  Log(tag, "Begin");
  std::string port = name;
  // "COM3" becomes "COM3:", and "COM3:" is left as it is.
  if (common::StartsWithNoCase(port, "COM") && (port.empty() || port.back() != ':')) port += ':';
  const std::string path = ModemPortPath(port);
  bool answered = false;
  for (int pass = 0; pass < 2 && !session.Stopping(); ++pass) {
    int err = 0;
    // A failed open returns at once, without Close.
    if (path.empty() || !session.device.OpenSerial(path, true, &err)) {
      LogF(tag, "Unable to access modem at %s -- Error %X -- %s", port.c_str(),
           static_cast<unsigned>(err), path.empty() ? "no device for this name" : std::strerror(err));
      if (err == EBUSY) Log(tag, "Another application is already using this device.");
      return false;
    }
    session.device.Purge();
    // The list is tried in order, and 115200 appears twice, so that speed gets two tries.
    static const uint32_t kSpeeds[] = {460800, 230400, 115200, 115200, 57600, 38400, 19200, 9600};
    answered = false;
    for (uint32_t baud : kSpeeds) {
      if (session.Stopping()) break;
      if (TestModemSpeed(session, baud)) {
        answered = true;
        break;
      }
    }
    // The hard reset is tried on the first pass whether or not a speed answered. Only a successful
    // reset leads to a 15 s wait and a second pass, and `answered` reports the last pass.
    if (pass == 0 && ModemHardReset(session)) {
      session.device.Close();
      session.Sleep(15000);
      continue;
    }
    break;
  }
  session.device.Close();
  Log(tag, answered ? "OK" : "FAILED");
  return answered;
}

bool ResetUSBModem(const std::string& name, bool enable) {
  const char* tag = enable ? "USBModemEnable" : "USBModemDisable";
  const std::string program = ReadUsbResetProgram();
  if (program.empty()) {
    Log(tag, "No USBResetProgram set");
    return false;
  }
  std::string device = ModemPortPath(name);
  // When no port path is found, the name itself is passed to the program.
  if (device.empty()) device = name;
  const plat::SpawnResult r =
      plat::RunProcess({program, enable ? "ENABLE" : "DISABLE", device}, 60000, false);
  LogF(tag, "%s %s %s: exit code %d", program.c_str(), enable ? "ENABLE" : "DISABLE",
       device.c_str(), r.exit_code);
  // Exit codes 0 and 1 both count as success, but only when the program ended within 60 s.
  return !r.timed_out && (r.exit_code == 0 || r.exit_code == 1);
}

bool RestartLocalServer() {
  const char* tag = "RestartLocalServer";
  Log(tag, "Entering RestartLocalServer");
  // The reboot warning is logged even when no command is set.
  Log(tag, "ZintSMS is rebooting to recover from modem problems");
  const std::string command = ReadRestartCommand();
  if (command.empty()) {
    Log(tag, "No RestartCommand set; the computer is not restarted");
    return false;
  }
  const plat::SpawnResult r = plat::RunProcess({command}, 60000, false);
  // True only when the command ended within 60 s with code 0.
  return !r.timed_out && r.exit_code == 0;
}

}  // namespace gw::modem
