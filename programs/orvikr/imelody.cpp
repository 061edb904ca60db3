/*
 * Reads and writes the iMelody text form of ring tones. ParseImelody splits the text into logical
 * lines, takes NAME and BEAT from their lines and hands the single MELODY line to MelodyParser.
 * MelodyParser appends notes to the tone as it reads them and copies a repeat block's notes once
 * its count is known. The finished tone must then pass CheckTone. WriteImelody goes the other way
 * and writes octave prefixes only when some note lies outside octave 4.
 */
#include "programs/orvikr/imelody.h"

#include <cctype>
#include <string_view>

namespace orvikr {
namespace {

constexpr int kDefaultOctave = 4;
constexpr int kMaxOctave = 8;
// Octave 0 starts at key 24, so *0c is 24 and *8b would be 131.
constexpr int KeyOfC(int octave) { return 24 + 12 * octave; }  // octave 4: 72

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Only the text is folded to upper case, so every prefix passed in must already be upper case.
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Joins folded lines: returns the logical lines of the text.
std::vector<std::string> LogicalLines(const char* p, const char* end) {
  std::vector<std::string> lines;
  while (p < end) {
    const char* eol = p;
    while (eol < end && *eol != '\n' && *eol != '\r') ++eol;
    std::string_view line(p, static_cast<size_t>(eol - p));
    // A line that starts with a blank or tab continues the one before, less that first character;
    // a blank first line stays a line of its own.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back().append(line.substr(1));
    } else {
      lines.emplace_back(line);
    }
    p = eol;
    if (p < end && *p == '\r') ++p;
    if (p < end && *p == '\n') ++p;
  }
  return lines;
}

class MelodyParser {
 public:
  MelodyParser(std::string_view text, Tone& tone, std::string& error)
      : p_(text.data()), end_(text.data() + text.size()), tone_(tone), error_(error) {}

  bool Parse() {
    if (!Sequence(0)) return false;
    if (p_ != end_) return Fail("')' without '('");
    return true;
  }

 private:
  bool Fail(const std::string& why) {
    error_ = "iMelody: " + why;
    return false;
  }
  bool Take(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size()) return false;
    if (!StartsWithNoCase(std::string_view(p_, word.size()), word)) return false;
    p_ += word.size();
    return true;
  }

  // Items up to the end or to a ')' that closes the block at `depth`.
  bool Sequence(size_t depth) {
    while (p_ < end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t') {
        ++p_;
      } else if (c == '(') {
        ++p_;
        if (!Repeat(depth + 1)) return false;
      } else if (c == ')' || c == '@') {
        // A ')' or '@' ends this level's items for Repeat to read; at the top level there is no
        // block it could close.
        return depth > 0 ? true : Fail("repeat count outside a repeat block");
      } else if (!Item()) {
        return false;
      }
    }
    return depth == 0 ? true : Fail("repeat block not closed");
  }

  bool Repeat(size_t depth) {
    if (depth > kMaxRepeatDepth) return Fail("repeat blocks nested too deep");
    // Notes from first to the end are the block's first pass, with nested repeats already
    // expanded.
    const size_t first = tone_.notes.size();
    if (!Sequence(depth)) return false;
    if (p_ == end_ || *p_ != '@') return Fail("repeat block without '@'");
    ++p_;
    unsigned count = 0;
    int digits = 0;
    while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) {
      if (++digits > 4) return Fail("repeat count too large");
      count = count * 10 + static_cast<unsigned>(*p_++ - '0');
    }
    if (digits == 0) return Fail("repeat block without a count");
    (void)(Take("V+") || Take("V-"));  // a volume step per pass: not kept
    if (p_ == end_ || *p_ != ')') return Fail("repeat block not closed");
    ++p_;
    // The block has been read once; play it count - 1 more times.
    const size_t last = tone_.notes.size();
    // Counts 0 and 1 leave the single pass. In (c3(d3@2)@2) the inner block gives c d d, and the
    // outer count copies those three once more: c d d c d d.
    for (unsigned i = 1; i < count; ++i) {
      for (size_t n = first; n < last; ++n) {
        const Note copy = tone_.notes[n];
        // Copies go through AppendNote as written notes do, and its refusal ends the parse with
        // its error.
        if (!AppendNote(tone_, copy, error_)) return Fail(error_);
      }
    }
    return true;
  }

  bool Item() {
    // Effects that carry no note.
    static constexpr std::string_view kEffects[] = {"LEDON", "LEDOFF", "VIBEON", "VIBEOFF",
                                                    "BACKON", "BACKOFF", "V+", "V-"};
    // Effects are tried first, so BACKON is not read as the note b and VIBEON not as a volume.
    for (std::string_view effect : kEffects) {
      if (Take(effect)) return true;
    }
    if (*p_ == 'V' || *p_ == 'v') {
      ++p_;
      int digits = 0;
      while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_)) && digits < 2) {
        ++p_;
        ++digits;
      }
      return digits > 0 ? true : Fail("bad volume");
    }
    int octave = kDefaultOctave;
    if (*p_ == '*') {
      ++p_;
      // The prefix is one digit 0..8 and applies to this note only; without it the note is in
      // octave 4.
      if (p_ == end_ || !std::isdigit(static_cast<unsigned char>(*p_)) || *p_ - '0' > kMaxOctave)
        return Fail("bad octave prefix");
      octave = *p_++ - '0';
    }
    int shift = 0;
    if (p_ < end_ && (*p_ == '#' || *p_ == '&')) shift = *p_++ == '#' ? 1 : -1;
    if (p_ == end_) return Fail("melody ends inside a note");
    int semitone;
    switch (std::tolower(static_cast<unsigned char>(*p_++))) {
      case 'c': semitone = 0; break;
      case 'd': semitone = 2; break;
      case 'e': semitone = 4; break;
      case 'f': semitone = 5; break;
      case 'g': semitone = 7; break;
      case 'a': semitone = 9; break;
      case 'b': semitone = 11; break;
      case 'r': semitone = -1; break;
      default: return Fail("bad note letter");
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '5') return Fail("note without a duration 0..5");
    Note note;
    note.length = static_cast<uint8_t>(*p_++ - '0');
    if (p_ < end_ && (*p_ == '.' || *p_ == ':' || *p_ == ';')) {
      note.dot = *p_ == '.' ? Dot::Dotted : *p_ == ':' ? Dot::DoubleDotted : Dot::TwoThirds;
      ++p_;
    }
    if (semitone >= 0) {
      const int key = KeyOfC(octave) + semitone + shift;
      // With *8, b gives 24 + 96 + 11 = 131, which is kept as 127.
      note.key = key < 0 ? 0 : key > 127 ? 127 : key;
    }
    if (!AppendNote(tone_, note, error_)) return Fail(error_);
    return true;
  }

  const char* p_;
  const char* end_;
  Tone& tone_;
  std::string& error_;
};

}  // namespace

bool ParseImelody(const char* p, const char* end, Tone& tone, std::string& error) {
  tone = Tone{};
  bool have_melody = false;
  // Lines other than NAME, BEAT and MELODY, such as BEGIN and END, are passed over, and keywords
  // match in any case.
  for (const std::string& line : LogicalLines(p, end)) {
    const std::string_view text(line);
    if (StartsWithNoCase(text, "NAME:")) {
      tone.name = CleanName(text.substr(5));
    } else if (StartsWithNoCase(text, "BEAT:")) {
      unsigned bpm = 0;
      size_t digits = 0;
      for (char c : text.substr(5)) {
        // At most four digits are read, stopping at the first non-digit, so BEAT:120x gives 120
        // and BEAT:12345 gives 1234 before the range check.
        if (!std::isdigit(static_cast<unsigned char>(c)) || ++digits > 4) break;
        bpm = bpm * 10 + static_cast<unsigned>(c - '0');
      }
      if (digits == 0 || bpm < kMinBeatsPerMinute || bpm > kMaxBeatsPerMinute) {
        error = "iMelody: bad BEAT";
        return false;
      }
      tone.beats_per_minute = bpm;
    } else if (StartsWithNoCase(text, "MELODY:")) {
      if (have_melody) {
        error = "iMelody: two MELODY lines";
        return false;
      }
      have_melody = true;
      // MelodyParser appends straight into tone, so a failure leaves a partly read tone with error
      // set.
      if (!MelodyParser(text.substr(7), tone, error).Parse()) return false;
    }
  }
  if (!have_melody) {
    error = "iMelody: no MELODY line";
    return false;
  }
  error = CheckTone(tone);
  if (!error.empty()) {
    error = "iMelody: " + error;
    return false;
  }
  return true;
}

std::string WriteImelody(const Tone& tone) {
  static constexpr const char* kNames[12] = {"c", "#c", "d", "#d", "e", "f",
                                             "#f", "g", "#g", "a", "#a", "b"};
  bool all_in_default_octave = true;
  for (const Note& note : tone.notes) {
    // Octave 4 is keys 72..83, the octave the reader assumes; one note outside it puts a prefix on
    // every note.
    if (note.key >= 0 && (note.key < KeyOfC(kDefaultOctave) || note.key >= KeyOfC(kDefaultOctave + 1)))
      all_in_default_octave = false;
  }
  std::string melody;
  for (const Note& note : tone.notes) {
    if (note.key < 0) {
      melody += 'r';
    } else {
      // Keys below octave 0 or above octave 8 move by octaves into range.
      int key = note.key;
      while (key < KeyOfC(0)) key += 12;
      while (key >= KeyOfC(kMaxOctave + 1)) key -= 12;
      // Key 10 moves up to 34, octave 0 and name index 10, and is written *0#a; key 60 is octave
      // 3, written *3c.
      const int octave = (key - KeyOfC(0)) / 12;
      if (!all_in_default_octave) {
        melody += '*';
        melody += static_cast<char>('0' + octave);
      }
      melody += kNames[(key - KeyOfC(0)) % 12];
    }
    // Lengths above 5 are written as 5, the longest duration the reader takes.
    melody += static_cast<char>('0' + (note.length > 5 ? 5 : note.length));
    switch (note.dot) {
      case Dot::Dotted: melody += '.'; break;
      case Dot::DoubleDotted: melody += ':'; break;
      case Dot::TwoThirds: melody += ';'; break;
      case Dot::None: break;
    }
  }
  std::string out = "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\n";
  std::string name = CleanName(tone.name);
  // The name is cut to kMaxImelodyName characters after cleaning, and a NAME line is written only
  // when something is left.
  if (name.size() > kMaxImelodyName) name.resize(kMaxImelodyName);
  if (!name.empty()) out += "NAME:" + name + "\r\n";
  out += "BEAT:" + std::to_string(tone.beats_per_minute) + "\r\n";
  out += "MELODY:" + melody + "\r\n";
  out += "END:IMELODY\r\n";
  return out;
}

}  // namespace orvikr
