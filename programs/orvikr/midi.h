// Standard MIDI File reader and writer for the note model. Pure code; safe
// from any thread.
#pragma once

#include <string>

#include "programs/orvikr/tone.h"

namespace orvikr {

// Limits on untrusted files besides those of the model.
inline constexpr size_t kMaxMidiTracks = 64;
inline constexpr size_t kMaxMidiEvents = 200000;     // all tracks together
inline constexpr uint64_t kMaxMidiTicks = 1u << 28;  // end of the last event

// Reads a format 0 or 1 file in [p, end) (format 2: its first track only;
// time code divisions are refused) and reduces it to one melodic line:
// - the percussion channel (10) is left out;
// - at every moment the highest key sounding on any other channel and track
//   is the melody (the "skyline"); where that key changes a new note starts,
//   where nothing sounds there is a rest; a key struck again while it is
//   still the top starts a new note;
// - the tempo is the file's first tempo event (120 when it has none);
// - each span becomes the model's nearest length (spans over a dotted whole
//   note are cut into whole notes first); spans shorter than half a
//   thirty-second of a two-thirds note are joined to the note before.
// Every chunk length, count and variable-length number is checked against
// what is there and against the limits above. On failure returns false with
// a one-line reason in `error`.
bool ParseMidi(const uint8_t* p, const uint8_t* end, Tone& tone, std::string& error);

// Writes `tone` as a format 0 file with kTicksPerQuarter ticks to the quarter
// note: a tempo event, the name as the track name, then each note as note-on
// and note-off on channel 1 (velocity 100); rests only add time.
std::string WriteMidi(const Tone& tone);

}  // namespace orvikr
