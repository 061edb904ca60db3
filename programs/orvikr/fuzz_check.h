// The checks the fuzz harness makes on each input, shared with the test that
// replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvikr {

// Runs the RTTTL, iMelody and MIDI readers on the input. Each tone read must
// pass the model's limits, every writer must give output, the iMelody output
// must read back as the same notes (keys c0 and above) and the MIDI output
// must read back. Returns an empty string, or what went wrong.
std::string CheckReadersOnInput(const uint8_t* data, size_t size);

}  // namespace orvikr
