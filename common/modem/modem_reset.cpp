// The hard reset of a GSM modem; see modem_reset.h.
#include "common/modem/modem_reset.h"

namespace common {
namespace {

void Log(const ModemExchange& modem, const char* text) {
  if (modem.log) modem.log(text);
}

// sent reports whether the exchange itself worked; the result is true only when the reply also
// holds an OK line.
bool AskOk(const ModemExchange& modem, const char* command, bool* sent = nullptr) {
  std::string reply;
  const bool ok = modem.ask(command, 10, reply);
  if (sent != nullptr) *sent = ok;
  return ok && IsOkResponse(reply);
}

}  // namespace

bool IsOkResponse(std::string_view reply) {
  // "OK" must be followed by CR or LF; a bare "OK" at the very end of the reply does not count.
  return reply.find("OK\n") != std::string_view::npos || reply.find("OK\r") != std::string_view::npos;
}

bool ModemHardReset(const ModemExchange& modem) {
  std::string reply;
  // A failed exchange here ends the reset at once; an error reply only skips technique #1.
  if (!modem.ask("AT+CFUN=?\r", 10, reply)) return false;
  if (IsOkResponse(reply)) {
    // A reset parameter exists when the first range is followed by a comma.
    const size_t at = reply.find("+CFUN:");
    const size_t close = at == std::string::npos ? std::string::npos : reply.find(')', at);
    const size_t line_end = at == std::string::npos ? std::string::npos : reply.find_first_of("\r\n", at);
    // E.g. "+CFUN: (0,1,4),(0,1)\r\n": the first ")" is followed by "," on the +CFUN line, so the
    // reset argument is tried.
    if (close != std::string::npos && close < line_end && close + 1 < reply.size() && reply[close + 1] == ',') {
      Log(modem, "Hard reset technique #1");
      if (AskOk(modem, "AT+CFUN=1,1\r")) {
        Log(modem, "Hard reset ok");
        return true;
      }
    }
  }
  // Starts true so that a skipped or refused technique #1 does not stop the later ones.
  bool sent = true;
  if (AskOk(modem, "AT*E2RESET=?\r", &sent)) {
    Log(modem, "Hard reset technique #2");
    if (AskOk(modem, "AT*E2RESET\r", &sent)) {
      Log(modem, "Hard reset ok");
      return true;
    }
  }
  // Each later technique is tried only while the modem still answers; a failed exchange stops the
  // sequence.
  if (!sent) return false;
  if (AskOk(modem, "AT!RESET\r", &sent)) {
    Log(modem, "Hard reset technique #3");
    // Techniques #3 and #4 send the reset command directly, so they are logged only once it has
    // succeeded.
    Log(modem, "Hard reset ok");
    return true;
  }
  if (!sent) return false;
  if (AskOk(modem, "AT+CFUN=1,1\r", &sent)) {
    Log(modem, "Hard reset technique #4");
    Log(modem, "Hard reset ok");
    return true;
  }
  if (!sent) return false;
  Log(modem, "Fall back to soft reset");
  if (AskOk(modem, "AT+CFUN=1\r")) {
    Log(modem, "Soft reset ok");
    return true;
  }
  return false;
}

}  // namespace common
