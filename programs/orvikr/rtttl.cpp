/*
 * Turns RTTTL text into a Tone in three passes over one pointer. The name up to the first ':' is
 * trimmed and cleaned. The comma-separated settings up to the second ':' set the default length,
 * octave and tempo. Each comma-separated note is then read against those defaults and appended
 * through AppendNote, so the note limit can end the parse early. CheckTone judges the finished
 * tone. The first problem found returns false with a message prefixed "RTTTL: ", except a
 * note-limit message from AppendNote, which comes back as AppendNote wrote it.
 */
#include "programs/orvikr/rtttl.h"

#include <cctype>

namespace orvikr {
namespace {

// Line breaks count as blanks, so a tone split over several lines parses as one.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void SkipBlanks(const char*& p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
}

// Reads up to `max_digits` decimal digits; false when there is none.
bool ReadNumber(const char*& p, const char* end, int max_digits, unsigned& value) {
  // Digits past max_digits make the call return false instead of stopping, so with four allowed
  // "12345" is refused rather than read as 1234; this also keeps value at most 9999.
  value = 0;
  int digits = 0;
  while (p < end && std::isdigit(static_cast<unsigned char>(*p))) {
    if (++digits > max_digits) return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    ++p;
  }
  return digits > 0;
}

// RTTTL length 1, 2, 4, ... 32 as the model's 0..5.
bool LengthOf(unsigned denominator, uint8_t& length) {
  // Only exact powers of two pass: 8 gives 3 (eighth), while 3 or 64 return false.
  for (uint8_t l = 0; l <= 5; ++l) {
    if (denominator == (1u << l)) {
      length = l;
      return true;
    }
  }
  return false;
}

// Semitones above c within one octave; -1 marks a pause and -2 any other character, which the
// caller rejects.
int SemitoneOf(char letter) {
  switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'c': return 0;
    case 'd': return 2;
    case 'e': return 4;
    case 'f': return 5;
    case 'g': return 7;
    case 'a': return 9;
    case 'b':
    case 'h': return 11;
    case 'p': return -1;
    default: return -2;
  }
}

constexpr unsigned kMinOctave = 1, kMaxOctave = 8;

}  // namespace

bool ParseRtttl(const char* p, const char* end, Tone& tone, std::string& error) {
  // Starting from a default Tone means nothing from an earlier use of the same object survives.
  tone = Tone{};
  // Name: everything before the first ':'.
  const char* colon = p;
  while (colon < end && *colon != ':') ++colon;
  // Without a ':' there are no settings or notes to read.
  if (colon == end) {
    error = "RTTTL: no ':' after the name";
    return false;
  }
  const char* name_begin = p;
  const char* name_end = colon;
  while (name_begin < name_end && IsBlank(*name_begin)) ++name_begin;
  while (name_end > name_begin && IsBlank(name_end[-1])) --name_end;
  tone.name = CleanName(std::string_view(name_begin, static_cast<size_t>(name_end - name_begin)));
  p = colon + 1;

  // Defaults for settings the text leaves out: model length 2 is a quarter, with octave 6 and 63
  // beats per minute.
  uint8_t default_length = 2;
  unsigned default_octave = 6;
  tone.beats_per_minute = 63;
  // Settings: key=value pairs separated by ',' up to the second ':'.
  for (;;) {
    SkipBlanks(p, end);
    if (p == end) {
      error = "RTTTL: no ':' after the settings";
      return false;
    }
    if (*p == ':') {
      ++p;
      break;
    }
    if (*p == ',') {
      ++p;
      continue;
    }
    // Only the key's first character is read, and it must be followed by '=', so a key of several
    // letters returns false here.
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(*p++)));
    SkipBlanks(p, end);
    if (p == end || *p != '=') {
      error = "RTTTL: setting without '='";
      return false;
    }
    ++p;
    SkipBlanks(p, end);
    unsigned value = 0;
    // Four digits cover the largest tempo, 900; each key checks its own range below, and other
    // keys ignore the number.
    const bool numeric = ReadNumber(p, end, 4, value);
    // For example "d=8" sets default_length to 3, while "d=6" is refused by LengthOf.
    if (key == 'd') {
      if (!numeric || !LengthOf(value, default_length)) {
        error = "RTTTL: bad default duration";
        return false;
      }
    } else if (key == 'o') {
      if (!numeric || value < kMinOctave || value > kMaxOctave) {
        error = "RTTTL: bad default octave";
        return false;
      }
      default_octave = value;
    } else if (key == 'b') {
      if (!numeric || value < kMinBeatsPerMinute || value > kMaxBeatsPerMinute) {
        error = "RTTTL: bad tempo";
        return false;
      }
      tone.beats_per_minute = value;
    } else {
      // Settings of other dialects (style, loop): their value is skipped.
      while (p < end && *p != ',' && *p != ':') ++p;
    }
  }

  // Notes: [length] letter [#] [.] [octave] [.] separated by ','.
  for (;;) {
    SkipBlanks(p, end);
    if (p == end) break;
    if (*p == ',') {
      ++p;
      continue;
    }
    Note note;
    note.length = default_length;
    unsigned value = 0;
    if (std::isdigit(static_cast<unsigned char>(*p))) {
      // Two digits cover 32; "64" reads but fails LengthOf, and "128" fails at its third digit.
      if (!ReadNumber(p, end, 2, value) || !LengthOf(value, note.length)) {
        error = "RTTTL: bad note duration";
        return false;
      }
    }
    if (p == end) {
      error = "RTTTL: duration without a note";
      return false;
    }
    const int semitone = SemitoneOf(*p++);
    if (semitone == -2) {
      error = "RTTTL: bad note letter";
      return false;
    }
    int sharp = 0;
    if (p < end && *p == '#') {
      sharp = 1;
      ++p;
    }
    // A dot may sit before the octave digit, as in "e.6", or after it (checked below); either
    // place gives Dotted.
    if (p < end && *p == '.') {
      note.dot = Dot::Dotted;
      ++p;
    }
    unsigned octave = default_octave;
    if (p < end && std::isdigit(static_cast<unsigned char>(*p))) {
      // Only one digit is allowed, so "10" fails at its second digit as a bad octave.
      if (!ReadNumber(p, end, 1, octave) || octave < kMinOctave || octave > kMaxOctave) {
        error = "RTTTL: bad octave";
        return false;
      }
    }
    if (p < end && *p == '.') {
      note.dot = Dot::Dotted;
      ++p;
    }
    SkipBlanks(p, end);
    // Anything left before the next ',' (for example the x in "c6x") fails the parse instead of
    // starting another note.
    if (p < end && *p != ',') {
      error = "RTTTL: unexpected character in the notes";
      return false;
    }
    // Worked example: "8c#6" gives key 12 * 7 + 0 + 1 = 85 with length 3; a pause stays -1
    // whatever sharp or octave it carried.
    note.key = semitone < 0 ? -1 : static_cast<int>(12 * (octave + 1)) + semitone + sharp;
    if (!AppendNote(tone, note, error)) return false;
  }
  // Catches what no single note shows: no notes at all, only pauses, or a total time past
  // kMaxToneMilliseconds.
  error = CheckTone(tone);
  if (!error.empty()) {
    error = "RTTTL: " + error;
    return false;
  }
  return true;
}

}  // namespace orvikr
