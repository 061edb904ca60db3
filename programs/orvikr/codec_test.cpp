// The format readers and writers, without the program around them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "programs/orvikr/imelody.h"
#include "programs/orvikr/midi.h"
#include "programs/orvikr/nokia_tone.h"
#include "programs/orvikr/rtttl.h"

namespace orvikr {
namespace {

constexpr Dot N = Dot::None, D = Dot::Dotted, DD = Dot::DoubleDotted, T = Dot::TwoThirds;

bool Rtttl(const std::string& text, Tone& tone, std::string& error) {
  return ParseRtttl(text.data(), text.data() + text.size(), tone, error);
}
bool Imelody(const std::string& text, Tone& tone, std::string& error) {
  return ParseImelody(text.data(), text.data() + text.size(), tone, error);
}
bool Midi(const std::string& bytes, Tone& tone, std::string& error) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  return ParseMidi(p, p + bytes.size(), tone, error);
}
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ReadCase {
  const char* text;
  const char* name;
  unsigned bpm;
  std::vector<Note> notes;
};

TEST(Rtttl, ReadsSettingsNotesAndDefaults) {
  const ReadCase cases[] = {
      {"Beep:d=4,o=5,b=120:c,e,g", "Beep", 120, {{72, 2, N}, {76, 2, N}, {79, 2, N}}},
      // No settings: quarter notes, octave 6, 63 beats.
      {"x::c,8p", "x", 63, {{84, 2, N}, {-1, 3, N}}},
      // Sharps, h for b, the dot before or after the octave, case, blanks
      // and line breaks, settings of other dialects skipped.
      {"  Tune : D=8 , O=4 , B=200 , s=n , l=15 :\r\n 16C#5., 2h, A.7, 32p",
       "Tune",
       200,
       {{73, 4, D}, {71, 1, N}, {105, 3, D}, {-1, 5, N}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    Tone tone;
    std::string error;
    ASSERT_TRUE(Rtttl(c.text, tone, error)) << error;
    EXPECT_EQ(tone.name, c.name);
    EXPECT_EQ(tone.beats_per_minute, c.bpm);
    EXPECT_EQ(tone.notes, c.notes);
  }
}

TEST(Rtttl, RefusesMalformedAndOversizedTunes) {
  std::string many = "m:d=32,o=5,b=900:";
  for (size_t i = 0; i <= kMaxNotes; ++i) many += "c,";
  std::string longest = "x:d=1,o=5,b=25:";  // dotted whole notes at 25 beats: 14.4 s each
  for (int i = 0; i < 50; ++i) longest += "c.,";
  const std::string cases[] = {
      "no colon at all",
      "x:d=4,o=5,b=120",          // no notes part
      "x:d=4,o=5,b=120:",         // no notes
      "x:d=3:c",                  // 3 is no length
      "x:o=9:c",                  // octave out of range
      "x:b=10:c",                 // tempo out of range
      "x:d=4:c,x,e",              // no such note
      "x:d=4:c,64e",              // no such length
      "x:d=4:c9",                 // octave out of range
      "x:d=4:c e",                // two notes without a comma
      "x:d=4:p,p",                // only rests
      "x:d=4,o:c",                // setting without value
      many,
      // Lengths that add up past the duration limit.
      longest,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    Tone tone;
    std::string error;
    EXPECT_FALSE(Rtttl(text, tone, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(Imelody, ReadsNotesRepeatsAndHeaderLines) {
  const std::string head = "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:Beep\r\n";
  const ReadCase cases[] = {
      {"BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:Beep\r\nBEAT:120\r\nMELODY:c2d2e2\r\nEND:IMELODY\r\n",
       "Beep", 120, {{72, 2, N}, {74, 2, N}, {76, 2, N}}},
      // Octave prefix on its own note only, sharp and flat, the three
      // specifiers, rests, effects skipped; LF lines; default beat.
      {"NAME:x y\nMELODY:*5c1.#c3:&d4;b0r5ledonvibeoffbackonV+V12*0a5\nEND:IMELODY\n",
       "x y", 120,
       {{84, 1, D}, {73, 3, DD}, {73, 4, T}, {83, 0, N}, {-1, 5, N}, {33, 5, N}}},
      // Repeats, nested, with count 0 played once; a folded melody line.
      {"BEAT:63\r\nMELODY:(c3(d3@2)@2)\r\n (e3@0)\r\nEND:IMELODY\r\n",
       "", 63,
       {{72, 3, N}, {74, 3, N}, {74, 3, N}, {72, 3, N}, {74, 3, N}, {74, 3, N}, {76, 3, N}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    Tone tone;
    std::string error;
    ASSERT_TRUE(Imelody(c.text, tone, error)) << error;
    EXPECT_EQ(tone.name, c.name);
    EXPECT_EQ(tone.beats_per_minute, c.bpm);
    EXPECT_EQ(tone.notes, c.notes);
  }
}

TEST(Imelody, RefusesMalformedAndOversizedMelodies) {
  const std::string cases[] = {
      "BEGIN:IMELODY\r\nEND:IMELODY\r\n",  // no melody
      "MELODY:c6",                          // no such duration
      "MELODY:c",                           // no duration
      "MELODY:x2",                          // no such note
      "MELODY:*9c2",                        // octave out of range
      "MELODY:(c2@2",                       // block not closed
      "MELODY:(c2)",                        // block without count
      "MELODY:c2)",                         // close without open
      "MELODY:c2@2",                        // count outside a block
      "MELODY:(((((c2@2)@2)@2)@2)@2)",      // nested too deep
      "MELODY:r2r3",                        // only rests
      "BEAT:5\r\nMELODY:c2",                // tempo out of range
      "MELODY:c2\r\nMELODY:d2",             // two melodies
      "MELODY:((c5@9999)@9999)",            // repeats past the note limit
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Tone tone;
    std::string error;
    EXPECT_FALSE(Imelody(text, tone, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(Imelody, WritesHeaderAndMelodyWithOctavesOnlyWhenNeeded) {
  Tone tone;
  tone.name = "Beep\r\nBEAT:1";  // a line break cannot become a header line
  tone.notes = {{72, 2, N}, {73, 3, D}, {-1, 4, N}, {83, 5, T}};
  EXPECT_EQ(WriteImelody(tone),
            "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:BeepBEAT:1\r\nBEAT:120\r\n"
            "MELODY:c2#c3.r4b5;\r\nEND:IMELODY\r\n");
  tone.name = "An Overly Long Title For A Phone";
  tone.notes = {{72, 2, N}};
  EXPECT_NE(WriteImelody(tone).find("\r\nNAME:An Overly Long Title\r\n"), std::string::npos);
  tone.name.clear();
  tone.beats_per_minute = 200;
  tone.notes = {{72, 2, N}, {60, 1, DD}, {-1, 2, N}, {10, 2, N}};
  EXPECT_EQ(WriteImelody(tone),
            "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nBEAT:200\r\n"
            "MELODY:*4c2*3c1:r2*0#a2\r\nEND:IMELODY\r\n");
}

// --- MIDI ---------------------------------------------------------------

std::string Big(uint32_t v, int octets) {
  std::string s;
  for (int i = octets - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
std::string Track(const std::string& events) { return "MTrk" + Big(events.size(), 4) + events; }
std::string File(int format, int tracks, int division, const std::string& body) {
  return "MThd" + Big(6, 4) + Big(format, 2) + Big(tracks, 2) + Big(division, 2) + body;
}
std::string Ev(std::initializer_list<int> octets) {
  std::string s;
  for (int o : octets) s.push_back(static_cast<char>(o));
  return s;
}
const std::string kEnd = Ev({0x00, 0xFF, 0x2F, 0x00});

TEST(MidiRead, ReducesToTheHighestSoundingLine) {
  // Division 48 to the quarter: 48 ticks are a quarter note.
  struct Case {
    const char* what;
    std::string file;
    unsigned bpm;
    std::vector<Note> notes;
  };
  const Case cases[] = {
      {"chord: its top note; drums on channel 10 left out", 
       File(0, 1, 48,
            Track(Ev({0x00, 0x90, 60, 90, 0x00, 64, 90, 0x00, 67, 90, 0x00, 0x99, 80, 100,
                      0x30, 0x80, 60, 0, 0x00, 64, 0, 0x00, 67, 0, 0x00, 0x89, 80, 0}) + kEnd)),
       120, {{67, 2, N}}},
      {"legato line under a held bass, running status, note-on 0 as release, a rest",
       File(0, 1, 48,
            Track(Ev({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 500000 us: 120
                      0x00, 0x91, 40, 80,                         // bass, held
                      0x00, 0x90, 72, 90, 0x18, 74, 90, 0x00, 72, 0,  // c then d overlapping
                      0x18, 74, 0,                                 // d ends: bass shows
                      0x18, 0x81, 40, 0,                           // bass ends: rest
                      0x30, 0x90, 76, 90, 0x60, 0x80, 76, 0}) + kEnd)),
       120, {{72, 3, N}, {74, 3, N}, {40, 3, N}, {-1, 2, N}, {76, 1, N}}},
      {"format 1: tempo in the first track, notes in the second; a key struck again",
       File(1, 2, 96,
            Track(Ev({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}) + kEnd) +  // 1 s: 60
                Track(Ev({0x00, 0x90, 69, 90, 0x30, 0x90, 69, 90, 0x30, 0x80, 69, 0,
                          0x00, 0x80, 69, 0}) + kEnd)),
       60, {{69, 3, N}, {69, 3, N}}},
      {"unknown chunks and sysex skipped; odd lengths to the nearest",
       File(0, 1, 48,
            "XXXX" + Big(2, 4) + "ab" +
                Track(Ev({0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0xC0, 5, 0x00, 0x90, 72, 1,
                          0x47, 0x80, 72, 0}) + kEnd)),
       120, {{72, 2, D}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tone tone;
    std::string error;
    ASSERT_TRUE(Midi(c.file, tone, error)) << error;
    EXPECT_EQ(tone.beats_per_minute, c.bpm);
    EXPECT_EQ(tone.notes, c.notes);
  }
}

TEST(MidiRead, RefusesBrokenFiles) {
  const std::string note = Ev({0x00, 0x90, 60, 90, 0x30, 0x80, 60, 0});
  const std::string good = File(0, 1, 48, Track(note + kEnd));
  Tone tone;
  std::string error;
  ASSERT_TRUE(Midi(good, tone, error)) << error;
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"not a MIDI file", "RIFF...."},
      {"header cut short", good.substr(0, 12)},
      {"track longer than the file", good.substr(0, good.size() - 1)},
      {"time code division", File(0, 1, 0xE728, Track(note + kEnd))},
      {"no tracks", File(0, 0, 48, "")},
      {"too many tracks", File(1, kMaxMidiTracks + 1, 48, Track(note + kEnd))},
      {"delta time of five octets", File(0, 1, 48, Track(Ev({0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 90})))},
      {"data without a status", File(0, 1, 48, Track(Ev({0x00, 60, 90})))},
      {"meta length past the track", File(0, 1, 48, Track(Ev({0x00, 0xFF, 0x03, 0x7F, 'a'})))},
      {"data octet with the high bit", File(0, 1, 48, Track(Ev({0x00, 0x90, 0x80, 90})))},
      {"drums only", File(0, 1, 48, Track(Ev({0x00, 0x99, 60, 90, 0x30, 0x89, 60, 0}) + kEnd))},
      {"past the time limit", File(0, 1, 48, Track(Ev({0x00, 0x90, 60, 90, 0xFF, 0xFF, 0xFF, 0x7F,
                                                        0x80, 60, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1})))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Midi(c.file, tone, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(MidiWrite, ReadsBackAsTheSameTone) {
  Tone tone;
  tone.name = "Round";
  tone.beats_per_minute = 90;
  tone.notes = {{72, 2, N}, {72, 3, D}, {-1, 4, N}, {60, 5, T}, {100, 0, N}};
  const std::string file = WriteMidi(tone);
  Tone again;
  std::string error;
  ASSERT_TRUE(Midi(file, again, error)) << error;
  EXPECT_EQ(again.beats_per_minute, 90u);
  EXPECT_EQ(again.notes, tone.notes);
}

// --- Nokia ringing tone -------------------------------------------------

// Each testdata/<name>.rtl has beside it <name>.nok, the octets worked out
// by hand from the format's grammar (the bits are in testdata/README).
TEST(NokiaTone, MatchesHandWorkedGoldenFiles) {
  const std::filesystem::path dir = ORVIKR_TESTDATA_DIR;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".rtl") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = ReadFile(entry.path());
    std::filesystem::path golden = entry.path();
    golden.replace_extension(".nok");
    Tone tone;
    std::string error;
    ASSERT_TRUE(Rtttl(text, tone, error)) << error;
    EXPECT_EQ(WriteNokiaTone(tone), ReadFile(golden));
    ++count;
  }
  EXPECT_GE(count, 2u);
}

// Reads `bits` bits at bit offset `at` (first bit is the top of octet 0).
uint32_t Bits(const std::string& octets, size_t at, int bits) {
  uint32_t v = 0;
  for (int i = 0; i < bits; ++i, ++at)
    v = (v << 1) | ((static_cast<uint8_t>(octets.at(at / 8)) >> (7 - at % 8)) & 1);
  return v;
}

TEST(NokiaTone, LongTonesSpillIntoFurtherPatternsAndLongTitlesAreCut) {
  Tone tone;
  tone.name = "ABCDEFGHIJKLMNOPQRST";
  tone.notes.assign(300, Note{72, 2, N});
  const std::string octets = WriteNokiaTone(tone);
  // 2 x 8 command bits, 7 + 3 song, 4 + 15 x 8 title.
  size_t at = 16 + 10;
  ASSERT_EQ(Bits(octets, at, 4), kMaxNokiaTitle);
  at += 4 + kMaxNokiaTitle * 8;
  EXPECT_EQ(Bits(octets, at, 8), 2u);  // patterns
  at += 8;
  // Pattern A: tempo, scale, 253 notes; pattern B: scale again, 47 notes.
  EXPECT_EQ(Bits(octets, at, 9), 0u);
  EXPECT_EQ(Bits(octets, at + 9, 8), 255u);
  at += 17 + 8 + 5 + 253 * 12;
  EXPECT_EQ(Bits(octets, at, 9), 0b000010000u);  // header, id B, no loop
  EXPECT_EQ(Bits(octets, at + 9, 8), 48u);
  at += 17 + 5 + 47 * 12;
  EXPECT_EQ(octets.size(), (at + 7) / 8 + 1);
  EXPECT_EQ(octets.back(), '\0');
}

}  // namespace
}  // namespace orvikr
