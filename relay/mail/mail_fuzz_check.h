// The mail side's properties on any input, for the fuzzer and the replay of
// its corpus: the reply, line and dot-block scans over every split of the
// bytes, the DNS answer parser, an SMTP session fed the bytes as lines with
// stub lookups, the copy an outbound mail sends, and the bytes as an MMS
// turned into mail for an e-mail recipient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace relay {

// "" when every property holds, else a description of the first fault.
std::string CheckMailOnInput(const uint8_t* data, size_t size);

}  // namespace relay
