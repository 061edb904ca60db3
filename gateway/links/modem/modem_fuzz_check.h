// The properties the modem fuzz harnesses check, shared with the corpus
// replay test: each returns "" when they hold, else what broke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gw::modem {

// Received PDUs: the first byte picks how the rest is read (even: octets,
// written as hex; odd: text as a modem sent it).
std::string CheckPduInput(const uint8_t* data, size_t size);
// Modem replies: Telnet commands and unsolicited-result bounds.
std::string CheckReplyInput(const uint8_t* data, size_t size);

}  // namespace gw::modem
