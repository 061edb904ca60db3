// The properties the fuzz harness and its corpus replay check on the answer
// reader: WTP datagrams from a gateway, their reassembly into a result, and
// the WSP Reply read into an HTTP-style answer text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vadrin {

// Input: datagrams, each a length octet pair (big-endian) and that many
// octets; they are served, in order, as a gateway's answers to one request.
// "" when every property held, else what broke.
std::string CheckAnswerReader(const uint8_t* data, size_t size);

}  // namespace vadrin
