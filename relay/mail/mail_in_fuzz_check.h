// The properties the mail fuzz harnesses check, shared with the replay of
// their corpus (fuzz_corpus/). Each returns "" or the broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace relay {

// Any bytes as a mail: the router's header pass and the MIME split. Part
// names are plain, counts stay within their caps, the header file's lines
// hold no CR or LF inside, and no "X-ZintMMS-" line comes from the mail.
std::string CheckInboundMailOnInput(const uint8_t* data, size_t size);

// Any bytes as a received SMS request file, and its lines as POP3
// commands after a login: every reply line ends in CR LF, and no line of a
// retrieved message is a lone ".".
std::string CheckPop3OnInput(const uint8_t* data, size_t size);

}  // namespace relay
