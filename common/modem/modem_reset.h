// The hard reset of a GSM modem by whichever command it takes, over any AT
// command exchange: the gateway's modem link runs it on its open port, and
// the product library that shares modems with dial-up users runs it when a
// caller resets a modem. Blocks for the replies' time limits; no state.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace common {

// One AT command exchange, and the log of the steps.
struct ModemExchange {
  // Sends command (with its "\r") and reads the reply into reply for up to
  // seconds; false when the command could not be sent.
  std::function<bool(const char* command, unsigned seconds, std::string& reply)> ask;
  // A step's log line (may be empty: no log).
  std::function<void(const char* text)> log;
};

// "OK" followed by CR or LF somewhere in the text.
bool IsOkResponse(std::string_view reply);

// The reset commands in turn ("AT+CFUN=1,1" when "AT+CFUN=?" lists a reset
// parameter, "AT*E2RESET", "AT!RESET", "AT+CFUN=1,1"), then "AT+CFUN=1" as
// a soft reset; each waits 10 s for its reply. True when one was accepted;
// false when none was or a command could not be sent.
bool ModemHardReset(const ModemExchange& modem);

}  // namespace common
