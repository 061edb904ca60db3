// The properties the header adjustment of compiled MMS keeps on any input,
// shared by the libFuzzer harness and the replay of its corpus: a PDU it
// refuses is left as it was, and a PDU it rewrites ends with a Content-Type
// of the input and everything after it, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gw {

// "" when every property holds for the input, else what was wrong.
std::string CheckFixMmsHeaderOnInput(const uint8_t* data, size_t size);

}  // namespace gw
