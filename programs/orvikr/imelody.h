// iMelody 1.2 reader and writer for the note model. Pure code; safe from any
// thread.
#pragma once

#include <string>

#include "programs/orvikr/tone.h"

namespace orvikr {

inline constexpr size_t kMaxRepeatDepth = 4;
// The name we write is cut to this so the header lines before the notes stay
// short: an EMS sound element carries header, notes and closing lines in at
// most 128 octets.
inline constexpr size_t kMaxImelodyName = 20;

// Parses the iMelody text in [p, end): lines end with CR LF or LF, a line
// that begins with a blank continues the one before. NAME, BEAT and MELODY
// are read; other lines are ignored. In the melody an octave prefix "*n"
// (0..8) applies to its own note, a note without one is in octave 4
// (a = 880 Hz, c is MIDI key 72); "#" sharpens and "&" flattens the letter
// after it; repeat blocks "( ... @n)" are expanded (n = 0, "for ever", plays
// once), nested at most kMaxRepeatDepth deep and never beyond kMaxNotes;
// volume, light, vibration and backlight items are skipped. On failure
// returns false with a one-line reason in `error`.
bool ParseImelody(const char* p, const char* end, Tone& tone, std::string& error);

// Writes `tone` as iMelody 1.2 with CR LF lines: BEGIN, VERSION:1.2,
// FORMAT:CLASS1.0, NAME (when the tone has one; cut to
// kMaxImelodyName), BEAT, MELODY on one line,
// END. Sharps are written "#"; when any note lies outside octave 4 every
// note carries its octave prefix, so readers that carry the octave forward
// and readers that do not hear the same melody.
std::string WriteImelody(const Tone& tone);

}  // namespace orvikr
