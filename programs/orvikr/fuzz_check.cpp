/*
 * Puts each tone a reader accepts through every writer and reads the writers' own output back, so
 * one fuzz input tests the readers, the limit check and the writers together. CheckReadersOnInput
 * hands the same bytes to the RTTTL, iMelody and MIDI readers in turn, CheckReadTone judges each
 * tone read, and the first problem found ends the run.
 */
#include "programs/orvikr/fuzz_check.h"

#include "programs/orvikr/imelody.h"
#include "programs/orvikr/midi.h"
#include "programs/orvikr/nokia_tone.h"
#include "programs/orvikr/rtttl.h"

namespace orvikr {
namespace {

std::string CheckReadTone(const Tone& tone, const char* reader) {
  const std::string limits = orvikr::CheckTone(tone);
  if (!limits.empty()) return std::string(reader) + " accepted a tone that fails its limits: " + limits;
  if (WriteNokiaTone(tone).empty()) return std::string(reader) + ": no Nokia output";

  const std::string imy = WriteImelody(tone);
  Tone again;
  std::string error;
  if (!ParseImelody(imy.data(), imy.data() + imy.size(), again, error))
    return std::string(reader) + ": own iMelody does not read back: " + error;
  bool in_range = true;
  // Keys below 24 (under c0) are written an octave or more higher, so only tones without them must
  // come back unchanged.
  for (const Note& note : tone.notes) in_range = in_range && (note.key < 0 || note.key >= 24);
  if (in_range && (again.notes != tone.notes || again.beats_per_minute != tone.beats_per_minute))
    return std::string(reader) + ": iMelody round trip changed the notes";

  const std::string mid = WriteMidi(tone);
  const auto* p = reinterpret_cast<const uint8_t*>(mid.data());
  // Long notes come back cut into whole notes, so only tones well inside
  // the note limit must come back whole.
  if (tone.notes.size() <= kMaxNotes / 4 && !ParseMidi(p, p + mid.size(), again, error))
    return std::string(reader) + ": own MIDI does not read back: " + error;
  return {};
}

}  // namespace

std::string CheckReadersOnInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  Tone tone;
  std::string error;
  std::string problem;
  // A reader that refuses the input is no problem; only a tone it accepts is checked.
  if (ParseRtttl(text, text + size, tone, error)) problem = CheckReadTone(tone, "RTTTL");
  if (problem.empty() && ParseImelody(text, text + size, tone, error))
    problem = CheckReadTone(tone, "iMelody");
  if (problem.empty() && ParseMidi(data, data + size, tone, error)) problem = CheckReadTone(tone, "MIDI");
  return problem;
}

}  // namespace orvikr
