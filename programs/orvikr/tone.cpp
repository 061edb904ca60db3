/*
 * Computes note lengths in ticks and checks tones against the shared limits. Readers append
 * through AppendNote, so the count never passes kMaxNotes. They then call CheckTone on the
 * finished tone, which sums NoteTicks to bound its playing time.
 */
#include "programs/orvikr/tone.h"

namespace orvikr {

uint32_t NoteTicks(const Note& note) {
  // Lengths above 5 count as thirty-seconds. For a quarter, 384 >> 2 = 96 ticks; dotted it is 144,
  // double-dotted 168, and two-thirds 64.
  const uint32_t base = kTicksPerWhole >> (note.length > 5 ? 5 : note.length);
  switch (note.dot) {
    case Dot::Dotted: return base * 3 / 2;
    case Dot::DoubleDotted: return base * 7 / 4;
    case Dot::TwoThirds: return base * 2 / 3;
    case Dot::None: break;
  }
  return base;
}

Note NearestLength(uint32_t ticks) {
  Note best;
  uint32_t best_distance = UINT32_MAX;
  uint32_t best_ticks = 0;
  // Tries all 24 length and dot pairs. For example, 90 ticks is 6 from both a double-dotted eighth
  // (84) and a quarter (96), and the tie picks the quarter.
  for (uint8_t length = 0; length <= 5; ++length) {
    for (uint8_t dot = 0; dot <= 3; ++dot) {
      const Note candidate{-1, length, static_cast<Dot>(dot)};
      const uint32_t t = NoteTicks(candidate);
      const uint32_t distance = t > ticks ? t - ticks : ticks - t;
      if (distance < best_distance || (distance == best_distance && t > best_ticks)) {
        best = candidate;
        best_distance = distance;
        best_ticks = t;
      }
    }
  }
  return best;
}

bool AppendNote(Tone& tone, const Note& note, std::string& error) {
  // Checked before the push, so a tone never holds more than kMaxNotes.
  if (tone.notes.size() >= kMaxNotes) {
    error = "too many notes (more than " + std::to_string(kMaxNotes) + ")";
    return false;
  }
  tone.notes.push_back(note);
  return true;
}

std::string CheckTone(const Tone& tone) {
  if (tone.notes.empty()) return "no notes";
  if (tone.notes.size() > kMaxNotes) return "too many notes";
  if (tone.beats_per_minute < kMinBeatsPerMinute || tone.beats_per_minute > kMaxBeatsPerMinute)
    return "tempo out of range";
  // Notes are counted and lengths checked before anything is summed, so at most 2000 notes of 672
  // ticks each (a double-dotted whole) reach this 64-bit sum.
  uint64_t ticks = 0;
  bool sounds = false;
  for (const Note& note : tone.notes) {
    if (note.key < -1 || note.key > 127) return "note out of range";
    if (note.length > 5) return "bad note length";
    ticks += NoteTicks(note);
    sounds = sounds || note.key >= 0;
  }
  if (!sounds) return "only rests";
  // A quarter note lasts 60000 / bpm ms.
  const uint64_t ms = ticks * 60000 / (uint64_t{kTicksPerQuarter} * tone.beats_per_minute);
  // For example, one quarter at 120 bpm gives 96 * 60000 / (96 * 120) = 500 ms.
  if (ms > kMaxToneMilliseconds) return "tone too long";
  return {};
}

std::string CleanName(std::string_view name) {
  std::string out;
  for (char c : name) {
    // The cap counts kept characters only, so dropped bytes don't use up the 64.
    if (out.size() >= kMaxNameLength) break;
    if (c >= 0x20 && c < 0x7F) out.push_back(c);
  }
  return out;
}

}  // namespace orvikr
