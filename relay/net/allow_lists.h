// The relay's client-address checks: the three allow-lists of [QUIB]
// (AdminIPAddressList for the administration pages, SMTPIPAddressList for
// the SMTP server, QUIBIPRestrict for the web port), read once at start with
// the settings, and the normal form of an address pattern with a port.
// Dotted IPv4 patterns, "*" standing for any value of a part; missing parts
// are 0, so "10.*" is 10.*.0.0 and matches only 10.x.0.0 (fails closed).
// No files; no locks (the lists do not change while the program runs).
#pragma once

#include <string>
#include <string_view>

namespace relay {

// The list rule (common::IsAddressAllowed with no length limit): true when
// the list holds no entry or an entry matches the client (dotted text). An
// entry that does not parse matches nothing, so a list made only of such
// entries admits nobody.
bool IsAddressInAllowList(std::string_view client, std::string_view list);

// The rule on each of the three lists of the settings.
bool IsAdminIPAddressAllowed(std::string_view client);
bool IsSMTPIPAddressAllowed(std::string_view client);
bool IsClientIPAddressAllowed(std::string_view client);

// "pattern[:port]" with blanks around: when the pattern is a dotted IPv4
// pattern (one to four parts of 0 to 255 or "*"; 256 also means any) whose
// first part is not 0, text becomes its four parts joined by ".", "*" for
// any, with ":port" when a port other than 0 is given, and the result is
// true. Anything else (a host name, a part above 256, more than three dots)
// leaves text unchanged: false.
bool NormaliseIpPattern(std::string& text);

}  // namespace relay
