// The checks the IP notification entry reader must pass on any input: the
// fuzz harness and the replay of its corpus run the same ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace relay {

// Reads data as an entry: the retry lines start inside the text, every field
// keeps to its limit, the datagram to 2,000 octets, and the retry lines
// written back read again as written. False when any check fails.
bool CheckIPNotifyEntryInput(const uint8_t* data, size_t size);

}  // namespace relay
