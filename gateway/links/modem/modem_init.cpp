// Modem initialisation; see modem_init.h.
#include "gateway/links/modem/modem_init.h"

#include "common/strings/strings.h"
#include "gateway/links/modem/modem_recovery.h"

namespace gw::modem {

namespace {

constexpr char kTag[] = "ThreadProcessModem";

// kNotSent when the write failed, kNoReply when the read returned no bytes, kReply otherwise; the
// failure texts below choose their wording from these three.
enum class Sent { kNotSent, kNoReply, kReply };

// One command with its reply logged; the reply is left in `reply`.
Sent Ask(ModemSession& session, const std::string& command, std::string& reply, unsigned seconds) {
  reply.clear();
  // Only the part before the first carriage return is logged, so the line ending is left out of
  // the log.
  std::string shown = command.substr(0, command.find('\r'));
  LogF(kTag, "OUT: %s", shown.c_str());
  if (!SendModemCommand(session, command)) return Sent::kNotSent;
  if (ReadModemResponse(session, reply, seconds) == 0) return Sent::kNoReply;
  LogF(kTag, "IN: %s", reply.c_str());
  return Sent::kReply;
}

// True only when a reply came and IsOkResponse accepts it; a failed send and silence both give
// false.
bool AskOk(ModemSession& session, const std::string& command, unsigned seconds) {
  std::string reply;
  return Ask(session, command, reply, seconds) == Sent::kReply && IsOkResponse(reply);
}

void PowerUpAndWait(ModemSession& session) {
  // The wait runs only when ModemPowerUp reports true.
  if (ModemPowerUp(session)) ModemWaitForPowerUp(session);
}

// "AT+CSMS?" answered "OK" with "+CSMS:"; *phase2 when its value begins "1,".
bool CsmsQueryOk(ModemSession& session, bool* phase2) {
  std::string reply;
  if (Ask(session, "AT+CSMS?\r", reply, 30) != Sent::kReply || !IsOkResponse(reply)) return false;
  const size_t tag = reply.find("+CSMS:");
  if (tag == std::string::npos) return false;
  // Skips the six characters of "+CSMS:" and the blanks after them; "+CSMS: 1,1,1" gives "1,"
  // there and sets *phase2. A false result leaves *phase2 untouched, so callers start it at false.
  const size_t from = common::SkipBlanks(reply, tag + 6);
  if (phase2 != nullptr && reply.compare(from, 2, "1,") == 0) *phase2 = true;
  return true;
}

// The message service; "" or the failure text.
std::string SelectMessageService(ModemSession& session, const ModemSettings& settings,
                                 ModemRunState& run) {
  run.phase2 = false;
  std::string reply;
  // The first service the modem accepts ends the search, tried as phase 2+ (only when allowed),
  // then 0, then 128, then a query of the current service.
  if (settings.AllowPhase2Plus && AskOk(session, "AT+CSMS=1\r", 30)) {
    run.phase2 = true;
    return {};
  }
  Sent sent = Ask(session, "AT+CSMS=0\r", reply, 30);
  if (sent == Sent::kReply && IsOkResponse(reply)) return {};
  Sent sent128 = Ask(session, "AT+CSMS=128\r", reply, 30);
  if (sent128 == Sent::kReply && IsOkResponse(reply)) return {};
  bool phase2 = false;
  if (CsmsQueryOk(session, &phase2)) {
    run.phase2 = phase2 && settings.AllowPhase2Plus;
    return {};
  }
  // After power-up, up to 8 rounds 5000 ms apart repeat the three set commands but not the query;
  // a stopping session ends the rounds early.
  PowerUpAndWait(session);
  for (int round = 0; round < 8 && !session.Stopping(); ++round) {
    if (round > 0) session.Sleep(5000);
    if (settings.AllowPhase2Plus && AskOk(session, "AT+CSMS=1\r", 30)) {
      run.phase2 = true;
      return {};
    }
    sent = Ask(session, "AT+CSMS=0\r", reply, 30);
    if (sent == Sent::kReply && IsOkResponse(reply)) return {};
    sent128 = Ask(session, "AT+CSMS=128\r", reply, 30);
    if (sent128 == Sent::kReply && IsOkResponse(reply)) return {};
  }
  // sent and sent128 hold the last attempt of each; a failed send of either wins, silence counts
  // only when both were silent, and anything else means the modem refused.
  if (sent == Sent::kNotSent || sent128 == Sent::kNotSent)
    return "Modem Failure -- Unable to send SMS initialization command to modem";
  if (sent == Sent::kNoReply && sent128 == Sent::kNoReply)
    return "Modem Failure -- Error waiting for SMS initialization response from modem";
  return "Modem Failure -- Modem does not support SMS";
}

std::string SelectMessageFormat(ModemSession& session, const ModemSettings& settings,
                                ModemRunState& run) {
  std::string reply;
  run.text_mode = false;
  Sent sent;
  if (!settings.ModemTextMode) {
    sent = Ask(session, "AT+CMGF=0\r", reply, 30);
    if (sent == Sent::kReply && IsOkResponse(reply)) return {};
    if (sent == Sent::kNotSent)
      return "Modem Failure -- Unable to send SMS PDU mode initialization command to modem";
  } else {
    sent = Ask(session, "AT+CMGF=1\r", reply, 30);
    if (sent == Sent::kReply && IsOkResponse(reply)) {
      run.text_mode = true;
      return {};
    }
    if (sent == Sent::kNotSent)
      return "Modem Failure -- Unable to send SMS text mode initialization command to modem";
  }
  // After a refused or silent CMGF, a query of the service answered OK is taken as text mode
  // whichever mode was asked for; it may set phase2 but does not clear it.
  bool phase2 = false;
  if (CsmsQueryOk(session, &phase2)) {
    run.text_mode = true;
    if (phase2) run.phase2 = true;
    return {};
  }
  // kNotSent already returned above, so sent here is silence or a refusal.
  if (sent == Sent::kNoReply)
    return "Modem Failure -- Error waiting for SMS PDU mode initialization response from modem";
  return "Modem Failure -- modem does not support text or PDU mode for SMS";
}

// The value after the n-th comma of "+CNMI:" and the text up to and
// including that comma; false when the reply has no such comma.
bool CnmiField(const std::string& reply, int commas, std::string& head, std::string& value) {
  const size_t tag = reply.find("+CNMI:");
  if (tag == std::string::npos) return false;
  size_t from = common::SkipBlanks(reply, tag + 6);
  // values is the rest of the "+CNMI:" line after its blanks.
  size_t end = reply.find_first_of("\r\n", from);
  if (end == std::string::npos) end = reply.size();
  std::string values = reply.substr(from, end - from);
  size_t comma = std::string::npos;
  // With "+CNMI: 2,0,0,0,0", commas 1 gives head "2," and value "0"; commas 3 gives head "2,0,0,"
  // and value "0".
  for (int i = 0; i < commas; ++i) {
    comma = values.find(',', comma == std::string::npos ? 0 : comma + 1);
    if (comma == std::string::npos) return false;
  }
  head = values.substr(0, comma + 1);
  // When no comma follows the value, find gives npos, the length wraps to a huge number and substr
  // takes the rest of the line.
  value = values.substr(comma + 1, values.find(',', comma + 1) - comma - 1);
  return true;
}

void SetUpIndications(ModemSession& session, const ModemSettings& settings, ModemRunState& run) {
  std::string reply;
  Ask(session, "AT+CPMS?\r", reply, 30);
  // The close command is set on every call, whichever indication branch runs.
  run.close_command = "AT+CNMI=2,0";
  if (settings.ReceiveDirect) {
    // Tries the three forms from most to fewest fields and keeps the first the modem answers OK.
    for (const char* command : {"AT+CNMI=2,2,2,1,0\r", "AT+CNMI=2,2\r", "AT+CNMI=2\r"})
      if (AskOk(session, command, 5)) break;
  } else {
    Ask(session, "AT+CNMI=2,0\r", reply, 5);
  }
  std::string head;
  std::string value;
  Ask(session, "AT+CNMI?\r", reply, 5);
  // A new-message indication field that is neither 1 nor 2 is set to 1, keeping the fields before
  // it: "2,0,0,0,0" sends "AT+CNMI=2,1".
  if (CnmiField(reply, 1, head, value) && value != "1" && value != "2")
    Ask(session, "AT+CNMI=" + head + "1\r", reply, 5);
  // Queried again because the previous step may have changed it; a status-report field other than
  // 1 is set to 1, and to 2 when the modem refuses 1: head "2,0,0," sends "AT+CNMI=2,0,0,1".
  Ask(session, "AT+CNMI?\r", reply, 5);
  if (CnmiField(reply, 3, head, value) && value != "1") {
    if (!AskOk(session, "AT+CNMI=" + head + "1\r", 5)) Ask(session, "AT+CNMI=" + head + "2\r", reply, 5);
  }
}

void SelectStores(ModemSession& session, const ModemSettings& settings, const std::string& section,
                  ModemRunState& run) {
  StoreFlags& stores = run.stores;
  // When the store list query fails or has no "+CPMS:", the flags keep their StoreFlags defaults;
  // poll_sr still comes from PollMemorySR.
  stores = StoreFlags();
  stores.poll_sr = common::IsTrueValue(ReadConnectionSetting(section, "PollMemorySR"));
  std::string reply;
  if (Ask(session, "AT+CPMS=?\r", reply, 10) == Sent::kReply && reply.find("+CPMS:") != std::string::npos) {
    stores.sm = reply.find("\"SM\"") != std::string::npos;
    stores.me = reply.find("\"ME\"") != std::string::npos;
    stores.sr = reply.find("\"SR\"") != std::string::npos;
  }
  std::string& store = run.store;
  store.clear();
  // ReceiveTo is used as set, unless it is ME in any case and the modem lists no ME, when SM is
  // taken if listed; with no ReceiveTo, SM is preferred over ME.
  if (!settings.ReceiveTo.empty()) {
    if (!common::EqualsNoCase(settings.ReceiveTo, "ME") || stores.me) store = settings.ReceiveTo;
    else if (stores.sm) store = "SM";
  } else if (stores.sm) {
    store = "SM";
  } else if (stores.me) {
    store = "ME";
  }
  if (!store.empty()) {
    const std::string q = "\"" + store + "\"";
    // Tries three-, two- and one-store forms until one is answered OK; store ME first sends
    // AT+CPMS="ME","ME","ME".
    if (!AskOk(session, "AT+CPMS=" + q + "," + q + "," + q + "\r", 10) &&
        !AskOk(session, "AT+CPMS=" + q + "," + q + "\r", 10))
      AskOk(session, "AT+CPMS=" + q + "\r", 10);
  }
  Ask(session, "AT+CPMS?\r", reply, 10);
}

}  // namespace

// Takes the rest of the "+CNUM:" line, the field between its first and second comma, and keeps
// only its digits, up to 50, behind a "+": ",\"447700900555\",145" gives "+447700900555"; no comma
// or no digit gives "".
std::string NumberFromCnum(const std::string& reply) {
  const size_t tag = reply.find("+CNUM:");
  if (tag == std::string::npos) return {};
  size_t end = reply.find_first_of("\r\n", tag);
  if (end == std::string::npos) end = reply.size();
  const std::string line = reply.substr(tag + 6, end - tag - 6);
  const size_t comma = line.find(',');
  if (comma == std::string::npos) return {};
  std::string field = line.substr(comma + 1, line.find(',', comma + 1) - comma - 1);
  std::string digits;
  for (char c : field)
    if (c >= '0' && c <= '9' && digits.size() < 50) digits += c;
  if (digits.empty()) return {};
  return "+" + digits;
}

// Each numbered command is sent with "\r" added and its reply read for up to 30 seconds; a failure
// is logged and the next command still runs.
void RunSectionCommands(ModemSession& session, const std::string& section, const char* prefix) {
  for (const NumberedCommand& c : ReadNumberedCommands(section, prefix)) {
    LogF(kTag, "%s: %s", c.key.c_str(), c.command.c_str());
    std::string reply;
    if (!SendModemCommand(session, c.command + "\r")) {
      LogF(kTag, "Error sending command: %s", c.key.c_str());
    } else if (ReadModemResponse(session, reply, 30) == 0) {
      LogF(kTag, "Error waiting for response to command: %s", c.key.c_str());
    } else {
      LogF(kTag, "IN: %s", reply.c_str());
    }
  }
}

std::string InitializeModem(ModemSession& session, const ModemSettings& settings,
                            const std::string& section, ModemRunState& run) {
  std::string reply;
  // The PIN is sent only when one is set and the first AT+CPIN? reply lacks READY; the replies to
  // the PIN commands are not checked.
  if (!settings.PIN.empty()) {
    Ask(session, "AT+CPIN?\r", reply, 5);
    if (reply.find("READY") == std::string::npos) {
      Ask(session, "AT+CPIN=\"" + settings.PIN + "\"\r", reply, 30);
      Ask(session, "AT+CPIN?\r", reply, 25);
    }
  }
  RunSectionCommands(session, section, "CommandPreInit");

  // ATE0V1 is sent twice and each must be answered OK; the two sets of failure texts tell the
  // first attempt from the second.
  Sent sent = Ask(session, "ATE0V1\r", reply, 30);
  if (sent == Sent::kNotSent) return "Modem Failure -- Unable to send initialization command to modem";
  if (sent == Sent::kNoReply)
    return "Modem Failure -- Error waiting for initialization response from modem";
  if (!IsOkResponse(reply)) return "Modem Failure -- Error initializing modem";
  sent = Ask(session, "ATE0V1\r", reply, 30);
  if (sent == Sent::kNotSent) return "Modem Failure -- Unable to send initial command to modem";
  if (sent == Sent::kNoReply) return "Modem Failure -- Error waiting for initial response from modem";
  if (!IsOkResponse(reply)) return "Modem Failure -- Error initializing modem";
  Ask(session, "ATI0\r", reply, 30);
  // A Nokia reply sets the extra carriage return and a 7500 ms delay after sending, unless a delay
  // was already set.
  if (reply.find("WAVECOM") != std::string::npos) run.wavecom = true;
  if (reply.find("Nokia") != std::string::npos) {
    run.extra_cr = true;
    if (run.delay_after_send == 0) run.delay_after_send = 7500;
  }
  PowerUpAndWait(session);

  std::string failure = SelectMessageService(session, settings, run);
  // The format is chosen only once a message service was accepted.
  if (failure.empty()) failure = SelectMessageFormat(session, settings, run);
  return failure;
}

// The rest of the initialisation never fails the run: a modem that takes
// no indications or stores still sends.
void FinishInitialization(ModemSession& session, const ModemSettings& settings,
                          const std::string& section, ModemRunState& run) {
  std::string reply;
  // Indications and stores are set up only when receiving; their commands' outcomes do not change
  // the result.
  if (settings.ReceiveSMS) {
    SetUpIndications(session, settings, run);
    SelectStores(session, settings, section, run);
  }
  // SMSAccess is compared without case; values other than GPRS and GSM send no service command.
  if (common::EqualsNoCase(settings.SMSAccess, "GPRS")) {
    Ask(session, "AT+CGATT=1\r", reply, 10);
    Ask(session, "AT+CGSMS=2\r", reply, 10);
  } else if (common::EqualsNoCase(settings.SMSAccess, "GSM")) {
    Ask(session, "AT+CGSMS=3\r", reply, 10);
  }
  for (const char* command : {"AT+CMEE=1\r", "AT+CNMI?\r", "AT+CNMI=?\r", "AT+COPS?\r", "AT+CSQ\r"})
    Ask(session, command, reply, 10);
  Ask(session, "AT+CNUM\r", reply, 10);
  std::string number = NumberFromCnum(reply);
  // AT+CNUM is asked on every run, but its number is kept only when no own number was set before.
  if (run.own_number.empty()) run.own_number = number;
  RunSectionCommands(session, section, "CommandPostInit");
  LogF(kTag, "Modem initialization complete:  %s", session.connection.c_str());
}

}  // namespace gw::modem
