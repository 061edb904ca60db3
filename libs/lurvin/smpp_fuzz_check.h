// The properties the decoder must keep on any input, shared by the libFuzzer
// harness and the replay of its corpus: no fault on any bytes, and every
// PDU it accepts encodes back to exactly the bytes it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lurvin {

// Runs the framer, decoder, encoder and receipt parser over data (taken as
// a stream of PDUs as read from a socket). Returns "" when every property
// holds, else what broke.
std::string CheckDecoderOnInput(const uint8_t* data, size_t size);

}  // namespace lurvin
