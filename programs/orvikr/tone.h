// The note model every ring-tone format is read into and written from: one
// melodic line of notes and rests, each with a length from the small set that
// RTTTL, iMelody and the Nokia ringing-tone format share (whole to
// thirty-second, plain, dotted, double-dotted or two-thirds). Pure code: no
// I/O, no global state; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvikr {

// Limits every reader enforces, so untrusted input can never grow a tone
// without bound (repeats in iMelody, long MIDI files).
inline constexpr size_t kMaxNotes = 2000;
inline constexpr uint64_t kMaxToneMilliseconds = 10 * 60 * 1000;
inline constexpr size_t kMaxNameLength = 64;
inline constexpr unsigned kMinBeatsPerMinute = 25;
inline constexpr unsigned kMaxBeatsPerMinute = 900;
inline constexpr unsigned kDefaultBeatsPerMinute = 120;
// Ticks of a whole note: every length of the model is a whole number of them
// (a double-dotted thirty-second is 21, a two-thirds one 8).
inline constexpr uint32_t kTicksPerWhole = 384;
inline constexpr uint32_t kTicksPerQuarter = kTicksPerWhole / 4;

enum class Dot : uint8_t { None = 0, Dotted = 1, DoubleDotted = 2, TwoThirds = 3 };

struct Note {
  int key = -1;        // MIDI key number 0..127; -1 is a rest
  uint8_t length = 2;  // 0 whole, 1 half, 2 quarter, 3 eighth, 4 sixteenth, 5 thirty-second
  Dot dot = Dot::None;
  bool operator==(const Note&) const = default;
};

struct Tone {
  std::string name;  // printable ASCII only, at most kMaxNameLength
  unsigned beats_per_minute = kDefaultBeatsPerMinute;  // quarter notes per minute
  std::vector<Note> notes;
};

// Length of a note in ticks (kTicksPerWhole to the whole note).
uint32_t NoteTicks(const Note& note);

// The model's length closest to `ticks` (ties go to the longer one); ticks
// longer than a dotted whole note give a dotted whole note, so callers split
// long spans first.
Note NearestLength(uint32_t ticks);

// Adds a note to `tone`, failing with `error` set when kMaxNotes would be
// passed. Readers use it for every note so none can overrun the limit.
bool AppendNote(Tone& tone, const Note& note, std::string& error);

// Checks the whole tone: at least one sounding note, kMaxNotes, kMaxToneMilliseconds, key range and
// tempo range; empty string when it holds.
std::string CheckTone(const Tone& tone);

// Keeps printable ASCII of `name` (other octets dropped), at most
// kMaxNameLength characters, so a name can be written into any format.
std::string CleanName(std::string_view name);

}  // namespace orvikr
