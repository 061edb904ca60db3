// The orvikr program as the gateway starts it, its output judged by
// independent readers: python3-mido for MIDI (/usr/bin/python3), tshark's
// view of the EMS user-defined-sound element for iMelody, and hand-worked
// golden files for the Nokia octets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/text_test_tools.h"
#include "platform/process.h"

namespace orvikr {
namespace {

namespace fs = std::filesystem;

// The program's path, defined by the build as ORVIKR_PROGRAM.
std::string Bin() { return ORVIKR_PROGRAM; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A failed start or a nonzero exit is recorded without stopping the test, and the output is
// returned either way.
std::string RunTool(const std::vector<std::string>& argv) {
  plat::SpawnResult result = plat::RunProcess(argv, 60000, true, 1 << 20);
  EXPECT_TRUE(result.started) << argv.at(0);
  EXPECT_EQ(result.exit_code, 0) << argv.at(0) << " failed: " << result.output;
  return result.output;
}

// Splits on LF only, so a CR stays at the end of a line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Workspace {
 public:
  // The pid and test name keep concurrent runs apart. The directory is cleared first to remove
  // leftovers from an earlier run.
  Workspace() {
    dir_ = fs::temp_directory_path() / ("orvikr_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Workspace() { fs::remove_all(dir_); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  // Sorted, so a test can compare the listing with a literal list.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path dir_;
};

struct Outcome {
  int exit_code = -1;
  std::vector<std::string> errors;  // lines on standard error
};

// Runs orvikr as the gateway does, with the output file made empty first;
// a Python wrapper reports the exit code and standard error.
Outcome Convert(const std::vector<std::string>& args) {
  // The wrapper prints the exit code on the first line and then standard error. It decodes as
  // latin-1, so any octet passes through.
  std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                   "import subprocess, sys\n"
                                   "r = subprocess.run(sys.argv[1:], capture_output=True)\n"
                                   "sys.stdout.write('%d\\n' % r.returncode + r.stderr.decode('latin-1'))\n",
                                   Bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Pre-creates the empty output, as the gateway does, only when three arguments are given and the
  // output's directory exists. So the missing-directory case never gets an output file.
  if (args.size() == 3 && fs::is_directory(fs::path(args[2]).parent_path()))
    WriteFile(args[2], "");
  std::vector<std::string> lines = Lines(RunTool(argv));
  Outcome outcome;
  // No output from the wrapper leaves exit_code at -1.
  if (lines.empty()) return outcome;
  outcome.exit_code = std::stoi(lines.front());
  outcome.errors.assign(lines.begin() + 1, lines.end());
  return outcome;
}

// "key start end" for each note of a MIDI file, read by mido.
std::vector<std::vector<int>> MidoNotes(const fs::path& file) {
  // Pairs each note-on with the next release of the same key, where a note-on of velocity 0 counts
  // as a release, and prints key, start and end in ticks.
  const std::string script =
      "import sys, mido\n"
      "t = 0; on = {}\n"
      "for m in mido.merge_tracks(mido.MidiFile(sys.argv[1]).tracks):\n"
      "    t += m.time\n"
      "    if m.type == 'note_on' and m.velocity > 0: on[m.note] = t\n"
      "    elif m.type in ('note_on', 'note_off'): print(m.note, on.pop(m.note), t)\n";
  std::vector<std::vector<int>> notes;
  for (const std::string& line : Lines(RunTool({"/usr/bin/python3", "-c", script, file.string()}))) {
    std::istringstream in(line);
    std::vector<int> note(3);
    in >> note[0] >> note[1] >> note[2];
    notes.push_back(note);
  }
  return notes;
}

const std::string kBeepImelody =
    "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:Beep\r\nBEAT:120\r\nMELODY:c2d2e2\r\nEND:IMELODY\r\n";

TEST(OrvikrProgram, TextTonesBecomeMidiThatMidoReadsAsTheSameNotes) {
  struct Case {
    const char* in_name;
    std::string text;
    std::vector<int> steps;  // semitones above the first note
  };
  // RTTTL c, e, g lies 0, 4 and 7 semitones above c; iMelody c, d, e lies 0, 2 and 4.
  const Case cases[] = {
      {"Beep.rtl", "Beep:d=4,o=5,b=120:c,e,g", {0, 4, 7}},
      {"Beep.imy", kBeepImelody, {0, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in_name);
    Workspace ws;
    WriteFile(ws / c.in_name, c.text);
    const Outcome outcome = Convert({"wystrel", (ws / c.in_name).string(), (ws / "out.mid").string()});
    ASSERT_EQ(outcome.exit_code, 0) << (outcome.errors.empty() ? "" : outcome.errors[0]);
    EXPECT_TRUE(outcome.errors.empty());
    const auto notes = MidoNotes(ws / "out.mid");
    ASSERT_EQ(notes.size(), c.steps.size());
    const int first = notes[0][0];
    const int length = notes[0][2] - notes[0][1];
    EXPECT_GT(length, 0);
    for (size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i][0], first + c.steps[i]);
      EXPECT_EQ(notes[i][2] - notes[i][1], length);              // equal lengths
      if (i > 0) {
        EXPECT_EQ(notes[i][1], notes[i - 1][2]);  // one after the other
      }
    }
    // Only the input and the output remain, so no temporary file was left beside out.mid.
    EXPECT_EQ(ws.Names(), (std::vector<std::string>{c.in_name, "out.mid"}));  // no temporaries left
  }
}

// Traced through the skyline with 480 ticks a beat: 76 (e) from 0 to 480 and 74 (d) to 960. During
// the tune's rest from 960 to 1440 the chord's top, 67 (g, octave 3), sounds; then 72 (c) to 1920.
// Drum key 100 is on channel 10 and is ignored. Since g lies outside octave 4, every note gets a
// prefix.
TEST(OrvikrProgram, MidiFromMidoIsReducedToItsTopLine) {
  Workspace ws;
  // Type 1, tempo in its own track; a held C major chord under a melody on
  // another channel that rests for a beat, and drums above everything.
  const std::string script =
      "import sys, mido\n"
      "from mido import MidiFile, MidiTrack, Message, MetaMessage\n"
      "f = MidiFile(type=1, ticks_per_beat=480)\n"
      "f.tracks.append(MidiTrack([MetaMessage('set_tempo', tempo=mido.bpm2tempo(100))]))\n"
      "chord = MidiTrack()\n"
      "for k in (60, 64, 67): chord.append(Message('note_on', note=k, velocity=80, time=0))\n"
      "chord.append(Message('note_off', note=60, time=1920))\n"
      "for k in (64, 67): chord.append(Message('note_off', note=k, time=0))\n"
      "tune = MidiTrack()\n"
      "for k, rest in ((76, 0), (74, 0), (72, 480)):\n"
      "    tune.append(Message('note_on', channel=1, note=k, velocity=90, time=rest))\n"
      "    tune.append(Message('note_off', channel=1, note=k, time=480))\n"
      "drums = MidiTrack([Message('note_on', channel=9, note=100, velocity=90, time=0),\n"
      "                   Message('note_off', channel=9, note=100, time=1920)])\n"
      "f.tracks += [chord, tune, drums]\n"
      "f.save(sys.argv[1])\n";
  RunTool({"/usr/bin/python3", "-c", script, (ws / "in.mid").string()});
  const Outcome outcome = Convert({"wystrel", (ws / "in.mid").string(), (ws / "out.imy").string()});
  ASSERT_EQ(outcome.exit_code, 0) << (outcome.errors.empty() ? "" : outcome.errors[0]);
  EXPECT_EQ(ReadFile(ws / "out.imy"),
            "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nBEAT:100\r\n"
            "MELODY:*4e2*4d2*3g2*4c2\r\nEND:IMELODY\r\n");
}

TEST(OrvikrProgram, NokiaOutputMatchesTheHandWorkedOctets) {
  Workspace ws;
  // ORVIKR_TESTDATA_DIR is defined by the build and holds beep.rtl and the golden beep.nok.
  const fs::path data = ORVIKR_TESTDATA_DIR;
  // The same tune as RTTTL and as iMelody gives the same octets.
  WriteFile(ws / "beep.rtl", ReadFile(data / "beep.rtl"));
  // This iMelody has no FORMAT line and must still be read.
  WriteFile(ws / "beep.imy", "BEGIN:IMELODY\r\nVERSION:1.2\r\nNAME:Beep\r\nBEAT:120\r\nMELODY:c2e2g2\r\nEND:IMELODY\r\n");
  for (const char* in : {"beep.rtl", "beep.imy"}) {
    SCOPED_TRACE(in);
    const Outcome outcome = Convert({"wystrel", (ws / in).string(), (ws / "out.nok").string()});
    ASSERT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(ReadFile(ws / "out.nok"), ReadFile(data / "beep.nok"));
  }
}

// Our iMelody carried as the EMS user-defined-sound element of a
// submit_sm (UDHI set), as the gateway sends it, read back by tshark.
TEST(OrvikrProgram, TsharkSeesOurIMelodyAsAUserDefinedSound) {
  Workspace ws;
  // 8g. is a dotted eighth, checked below to come out as g3. with its dot.
  WriteFile(ws / "in.rtl", "Beep:d=4,o=5,b=120:c,e,8g.");
  ASSERT_EQ(Convert({"wystrel", (ws / "in.rtl").string(), (ws / "out.imy").string()}).exit_code, 0);
  const std::string imy = ReadFile(ws / "out.imy");
  // Short message user data holds at most 140 octets. The 4 covers the header length octet, the
  // element id, the element length and the position octet.
  ASSERT_LE(imy.size() + 4, 140u);
  // Header length is the payload plus 3: element id 0x0C, its length (the payload plus 1) and a
  // position octet of 0.
  std::string udh = {static_cast<char>(imy.size() + 3), 0x0C, static_cast<char>(imy.size() + 1), 0};
  udh += imy;
  // submit_sm body up to sm_length, 29 octets: empty service type, source and destination
  // addresses with TON 1 and NPI 1, esm_class 0x40, empty schedule and validity, and data_coding
  // 0xF5.
  std::string body = std::string("\0\1\1" "1\0\1\1" "447700900123\0" "\x40\0\0" "\0\0" "\0\0\xF5\0", 29);
  body.push_back(static_cast<char>(udh.size()));
  body += udh;
  std::string pdu;
  // The PDU header in big-endian: command_length (16 plus body), command_id 4 for submit_sm,
  // status 0, and sequence 1.
  for (uint32_t v : {static_cast<uint32_t>(16 + body.size()), 4u, 0u, 1u})
    for (int i = 3; i >= 0; --i) pdu.push_back(static_cast<char>(v >> (8 * i)));
  pdu += body;
  WriteFile(ws / "pdu.txt", common::test::Text2PcapPacket(pdu));
  // Wraps the PDU as TCP to port 2775, which tshark is told with -d to decode as SMPP.
  RunTool({"text2pcap", "-q", "-4", "127.0.0.1,127.0.0.1", "-T", "40000,2775", (ws / "pdu.txt").string(),
       (ws / "pdu.pcap").string()});
  const std::vector<std::string> fields =
      Lines(RunTool({"tshark", "-r", (ws / "pdu.pcap").string(), "-d", "tcp.port==2775,smpp", "-T", "fields",
                 "-E", "separator=,", "-e", "gsm_sms.ie_identifier", "-e",
                 "gsm_sms.dis_iei_uds.user_defined_sound"}));
  ASSERT_EQ(fields.size(), 1u);
  // tshark prints the element id, then the sound octets as lowercase hex.
  std::string expected = "0x0c,";
  char hex[4];
  for (char c : imy) {
    std::snprintf(hex, sizeof hex, "%02x", static_cast<uint8_t>(c));
    expected += hex;
  }
  EXPECT_EQ(fields[0], expected);
  EXPECT_NE(imy.find("MELODY:c2e2g3.\r\n"), std::string::npos) << imy;
}

TEST(OrvikrProgram, FailuresSayWhyOnOneLineAndLeaveNoOutput) {
  Workspace ws;
  WriteFile(ws / "bad.rtl", "not a ring tone");
  // The header declares one track, but the MTrk chunk claims 256 octets and the file ends right
  // after its length.
  WriteFile(ws / "cut.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\1\0", 22));
  WriteFile(ws / "ok.rtl", "x:d=4:c");
  // Past the 256 KiB input limit.
  WriteFile(ws / "huge.imy", "MELODY:c2" + std::string(300 * 1024, ' '));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {"unreadable RTTTL", {"wystrel", (ws / "bad.rtl").string(), (ws / "out.mid").string()}, 2},
      {"cut MIDI", {"wystrel", (ws / "cut.mid").string(), (ws / "out.nok").string()}, 2},
      {"input past the size limit", {"wystrel", (ws / "huge.imy").string(), (ws / "out.mid").string()}, 2},
      {"missing input", {"wystrel", (ws / "none.imy").string(), (ws / "out.imy").string()}, 2},
      {"output directory missing", {"wystrel", (ws / "ok.rtl").string(), (ws / "no/out.mid").string()}, 3},
      {"unknown input kind", {"wystrel", (ws / "ok.txt").string(), (ws / "out.mid").string()}, 1},
      {"unknown output kind", {"wystrel", (ws / "ok.rtl").string(), (ws / "out.rtl").string()}, 1},
      {"unknown command word", {"convert", (ws / "ok.rtl").string(), (ws / "out.mid").string()}, 1},
      {"no arguments", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = Convert(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].rfind("orvikr: ", 0), 0u) << outcome.errors[0];
    // Exit code 1 touches nothing, so only failures with codes 2 and 3 must leave no output.
    if (c.exit_code != 1) {
      EXPECT_FALSE(fs::exists(c.args[2])) << c.args[2];
    }
  }
  // out.mid and out.rtl were pre-created by Convert for the exit-1 cases and left alone. The
  // outputs of the exit-2 cases were removed, and no/out.mid was never made.
  EXPECT_EQ(ws.Names(), (std::vector<std::string>{"bad.rtl", "cut.mid", "huge.imy", "ok.rtl", "out.mid", "out.rtl"}));
}

}  // namespace
}  // namespace orvikr
