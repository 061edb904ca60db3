// Writer of the Smart Messaging ringing-tone octets (the body of a port 5505
// message, or hexadecimal after "//SCKL"). Pure code; safe from any thread.
#pragma once

#include <string>

#include "programs/orvikr/tone.h"

namespace orvikr {

inline constexpr size_t kMaxNokiaTitle = 15;       // 4-bit length field
inline constexpr size_t kMaxNokiaInstructions = 255;  // per pattern, 8-bit count

// Writes `tone` as one ringing-tone-programming and one sound command with a
// basic song: the title (printable ASCII, cut to kMaxNokiaTitle), then
// patterns of at most kMaxNokiaInstructions instructions each (ids A, B, C,
// D in turn, no loop). The first pattern opens with the tempo closest to the
// tone's in the format's table of 32; a scale instruction comes before a
// note whose scale differs from the one before in its pattern. The four
// scales reach MIDI keys 60..107 (a = 440 Hz to 3520 Hz); keys outside move
// by octaves into them. Ends with the fill to an octet and the command end.
// Returns empty when the tone needs more than 255 patterns (kMaxNotes keeps
// every tone below that).
std::string WriteNokiaTone(const Tone& tone);

}  // namespace orvikr
