// Where a connection's settings and a modem's serial device are found in
// ORVIK.INI, for the gateway's connection threads and for the product
// library that resets modems shared with dial-up users. Pure: callers read
// the INI values and pass them in.
#pragma once

#include <string>
#include <string_view>

namespace common {

// The section name of a connection: "Modem - " in front unless the name
// begins (case-insensitively) with "SMPP - ", "HTTP - ", "UCP - ", "CIMD - "
// or "IPModem - "; then "[" written as "\x5B" and "]" as "\x5D".
std::string FormatLinkName(std::string_view connection);

// The [Modem Ports] key of a modem name: the name without a trailing ":"
// ("COM3:" is COM3); "" when nothing is left.
std::string ModemPortKey(std::string_view name);
// The serial device of a modem name: mapped (the [Modem Ports] value of its
// key) when set; else "COMn:" falls back to /dev/ttyS(n-1); any other name
// gives "".
std::string ModemPortPath(std::string_view name, std::string_view mapped);

}  // namespace common
