// RTTTL reader: "name:d=4,o=5,b=120:8c6,e.,p,..." into the note model.
// Pure code; safe from any thread.
#pragma once

#include <string>

#include "programs/orvikr/tone.h"

namespace orvikr {

// Parses the RTTTL text in [p, end). Letters are case-insensitive, blanks and
// line breaks between items are skipped, unknown settings are ignored.
// Octave o has c at MIDI key 12 * (o + 1) (a4 = 440 Hz); "h" is b; a dot may
// come before or after the octave digit. On failure returns false with a
// one-line reason in `error`; `tone` is then unspecified.
bool ParseRtttl(const char* p, const char* end, Tone& tone, std::string& error);

}  // namespace orvikr
