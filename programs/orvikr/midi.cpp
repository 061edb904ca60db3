/*
 * Converts between a Standard MIDI File and the note model, in both directions. ParseMidi walks
 * the header and chunks with the bounds-checked Reader. It hands each track body to ReadTrack,
 * which adds note strikes and releases from every track into one shared Collected, together with
 * the first tempo and the latest tick. Skyline then sorts those events and cuts time into spans of
 * the highest held key, and ParseMidi maps the spans onto model lengths. WriteMidi builds its
 * single track body first, so that the header can carry the track's length.
 */
#include "programs/orvikr/midi.h"

#include <algorithm>
#include <array>

namespace orvikr {
namespace {

// Status octets carry the channel zero-based in their low nibble.
constexpr uint8_t kPercussionChannel = 9;  // channel 10 counted from 1
constexpr uint32_t kDefaultMicrosecondsPerQuarter = 500000;

// One strike or release from any track. `on` is 1 for a strike and 0 for a release. `order` is its
// index in the shared list, so it runs across tracks in reading order.
struct KeyEvent {
  uint64_t tick;
  uint32_t order;  // keeps the file's order among equal ticks
  uint16_t key;
  uint16_t on;
};

// A cursor over [p, end). Byte, Peek, Big and Skip check the remaining length before they read, so
// they never step past end.
class Reader {
 public:
  Reader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  bool Byte(uint8_t& v) {
    if (p_ == end_) return false;
    v = *p_++;
    return true;
  }
  bool Peek(uint8_t& v) const {
    if (p_ == end_) return false;
    v = *p_;
    return true;
  }
  // Reads big-endian, most significant octet first: 4D 54 68 64 gives 0x4D546864.
  bool Big(size_t octets, uint32_t& v) {
    if (Left() < octets) return false;
    v = 0;
    for (size_t i = 0; i < octets; ++i) v = (v << 8) | *p_++;
    return true;
  }
  // A variable-length quantity: at most four octets, as the format allows.
  bool VarLen(uint32_t& v) {
    // Each octet gives seven bits, and a clear top bit ends the number: 81 00 gives 128. The call
    // fails when the fourth octet still has its top bit set.
    v = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b;
      if (!Byte(b)) return false;
      v = (v << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool Skip(size_t n) {
    if (Left() < n) return false;
    p_ += n;
    return true;
  }
  const uint8_t* Here() const { return p_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Shared by every ReadTrack call, so events from all tracks land in one list and last_tick is the
// latest tick of any track.
struct Collected {
  std::vector<KeyEvent> events;
  uint32_t tempo = 0;  // first tempo event, microseconds per quarter; 0 = none
  uint64_t last_tick = 0;
};

// Every call starts at tick 0, because each track counts its delta times from the start of the
// file. Running status lasts only within one track.
bool ReadTrack(const uint8_t* p, const uint8_t* end, Collected& out, std::string& error) {
  Reader r(p, end);
  uint64_t tick = 0;
  uint8_t running = 0;
  while (r.Left() > 0) {
    uint32_t delta;
    if (!r.VarLen(delta)) {
      error = "MIDI: bad delta time";
      return false;
    }
    tick += delta;
    // This check comes after the addition. A delta is at most 2^28 - 1, so the 64-bit sum cannot
    // wrap before the check rejects it.
    if (tick > kMaxMidiTicks) {
      error = "MIDI: file too long";
      return false;
    }
    // This is updated for every event, end-of-track included, so a track's trailing silence still
    // extends the final span.
    out.last_tick = std::max(out.last_tick, tick);
    uint8_t status;
    if (!r.Peek(status)) {
      error = "MIDI: event missing after delta time";
      return false;
    }
    // A data octet (below 0x80) is left unread here, so the data loop reads it under the running
    // status.
    if (status >= 0x80) {
      r.Byte(status);
    } else if (running != 0) {
      status = running;
    } else {
      error = "MIDI: data octet without status";
      return false;
    }
    if (status == 0xFF) {
      uint8_t type;
      uint32_t length;
      // The length is checked against what remains, so the Skip below cannot fail.
      if (!r.Byte(type) || !r.VarLen(length) || length > r.Left()) {
        error = "MIDI: bad meta event";
        return false;
      }
      const uint8_t* data = r.Here();
      r.Skip(length);
      // Meta and system exclusive events cancel running status, so a data octet after them is
      // refused.
      running = 0;
      if (type == 0x2F) return true;  // end of track
      // Only the first 3-octet tempo event counts, in the order tracks are read; later tempo
      // changes are ignored.
      if (type == 0x51 && length == 3 && out.tempo == 0)
        out.tempo = (uint32_t{data[0]} << 16) | (uint32_t{data[1]} << 8) | data[2];
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      uint32_t length;
      if (!r.VarLen(length) || !r.Skip(length)) {
        error = "MIDI: bad system exclusive event";
        return false;
      }
      running = 0;
      continue;
    }
    // F0, F7 and FF have already been handled, so this refuses F1..F6 and F8..FE.
    if (status > 0xF0) {
      error = "MIDI: system message inside a track";
      return false;
    }
    running = status;
    const uint8_t kind = status & 0xF0;
    // Program change (Cx) and channel pressure (Dx) carry one data octet; every other channel
    // message carries two.
    const size_t data_octets = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
    uint8_t data[2] = {0, 0};
    for (size_t i = 0; i < data_octets; ++i) {
      if (!r.Byte(data[i]) || data[i] >= 0x80) {
        error = "MIDI: bad channel message";
        return false;
      }
    }
    // All other channel messages are read in full so the cursor stays aligned, and then dropped.
    if ((kind != 0x80 && kind != 0x90) || (status & 0x0F) == kPercussionChannel) continue;
    if (out.events.size() >= kMaxMidiEvents) {
      error = "MIDI: too many events";
      return false;
    }
    KeyEvent event;
    event.tick = tick;
    event.order = static_cast<uint32_t>(out.events.size());
    event.key = data[0];
    // A note-on with velocity 0 counts as a release.
    event.on = kind == 0x90 && data[1] != 0;
    out.events.push_back(event);
  }
  return true;  // a track without its end event ends with its chunk
}

// `key` is -1 for a span in which nothing sounds.
struct Span {
  int key;
  uint64_t start;  // file ticks
  uint64_t end;
};

// The skyline of the collected key events (see ParseMidi).
std::vector<Span> Skyline(std::vector<KeyEvent>& events, uint64_t last_tick) {
  // At one tick, releases come before strikes so a key struck again is heard.
  std::sort(events.begin(), events.end(), [](const KeyEvent& a, const KeyEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    // At equal ticks this returns true when `a` is the release, which puts it first.
    if (a.on != b.on) return !a.on;
    return a.order < b.order;
  });
  // Counts strikes per key, so a key struck twice needs two releases before it stops sounding. A
  // release with no strike before it is ignored.
  std::array<uint32_t, 128> held{};
  std::vector<Span> spans;
  int top = -1;
  uint64_t start = 0;
  size_t i = 0;
  while (i < events.size()) {
    const uint64_t tick = events[i].tick;
    bool top_struck = false;
    // Every event at this tick is applied before the top key is chosen, so a chord struck at once
    // yields one span rather than one per key.
    for (; i < events.size() && events[i].tick == tick; ++i) {
      const KeyEvent& e = events[i];
      if (e.on) {
        ++held[e.key];
        if (e.key == top) top_struck = true;
      } else if (held[e.key] > 0) {
        --held[e.key];
      }
    }
    int new_top = -1;
    for (int k = 127; k >= 0; --k) {
      if (held[k] > 0) {
        new_top = k;
        break;
      }
    }
    // A span also ends when the top key is struck again at this tick while it stays on top.
    if (new_top != top || (top_struck && new_top == top && top >= 0)) {
      // Zero-length spans are dropped. So is a silence before the first sound, because spans is
      // still empty and top is -1: a first note at tick 480 starts the melody with no rest.
      if (tick > start && (top >= 0 || !spans.empty())) spans.push_back({top, start, tick});
      top = new_top;
      start = tick;
    }
  }
  // Keys still held at the end run to the latest tick of any track. Silence at the end gives no
  // span.
  if (top >= 0 && last_tick > start) spans.push_back({top, start, last_tick});
  return spans;
}

void PutBig(std::string& out, uint32_t v, int octets) {
  for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Collects 7-bit groups from the least significant end, then writes them in reverse with the top
// bit set on all but the last. For 200 the buffer holds 0x48, 0x81, and the output is 81 48. A
// 32-bit value needs at most five octets.
void PutVarLen(std::string& out, uint32_t v) {
  char buffer[5];
  int n = 0;
  buffer[n++] = static_cast<char>(v & 0x7F);
  while ((v >>= 7) != 0) buffer[n++] = static_cast<char>(0x80 | (v & 0x7F));
  while (n > 0) out.push_back(buffer[--n]);
}

}  // namespace

bool ParseMidi(const uint8_t* p, const uint8_t* end, Tone& tone, std::string& error) {
  // The tone is reset first, so it never keeps notes from an earlier call.
  tone = Tone{};
  Reader r(p, end);
  uint32_t id = 0, header_length = 0, format = 0, track_count = 0, division = 0;
  if (!r.Big(4, id) || id != 0x4D546864 || !r.Big(4, header_length) || header_length < 6 ||
      header_length > r.Left()) {
    error = "MIDI: no header chunk";
    return false;
  }
  // These reads cannot fail, since header_length is at least 6 and no longer than what remains.
  r.Big(2, format);
  r.Big(2, track_count);
  r.Big(2, division);
  r.Skip(header_length - 6);
  if (format > 2) {
    error = "MIDI: unknown file format";
    return false;
  }
  // A set top bit means a time code division. A zero division would make model_ticks divide by
  // zero.
  if (division == 0 || (division & 0x8000) != 0) {
    error = "MIDI: time code divisions are not supported";
    return false;
  }
  if (track_count == 0 || track_count > kMaxMidiTracks) {
    error = "MIDI: bad track count";
    return false;
  }
  if (format == 2) track_count = 1;

  Collected collected;
  uint32_t tracks_read = 0;
  // Fewer tracks than declared are accepted when the data ends, as long as at least one was read.
  while (tracks_read < track_count && r.Left() > 0) {
    uint32_t chunk, length;
    if (!r.Big(4, chunk) || !r.Big(4, length) || length > r.Left()) {
      error = "MIDI: chunk longer than the file";
      return false;
    }
    const uint8_t* body = r.Here();
    r.Skip(length);
    // Chunks of other kinds do not count toward track_count.
    if (chunk != 0x4D54726B) continue;  // chunks of unknown kinds are skipped
    if (!ReadTrack(body, body + length, collected, error)) return false;
    ++tracks_read;
  }
  if (tracks_read == 0) {
    error = "MIDI: no track";
    return false;
  }

  const uint32_t tempo = collected.tempo != 0 ? collected.tempo : kDefaultMicrosecondsPerQuarter;
  // Rounds 60,000,000 / tempo to the nearest integer. The default of 500000 gives exactly 120. A
  // tempo of 600000 gives 60,300,000 / 600,000, which truncates to 100.
  const uint64_t bpm = (60000000u + tempo / 2) / tempo;
  tone.beats_per_minute = static_cast<unsigned>(
      std::clamp<uint64_t>(bpm, kMinBeatsPerMinute, kMaxBeatsPerMinute));

  const std::vector<Span> spans = Skyline(collected.events, collected.last_tick);
  // File ticks to model ticks, rounded; lengths are chosen against the true
  // end of each span so rounding never accumulates.
  auto model_ticks = [division](uint64_t t) { return (t * kTicksPerQuarter + division / 2) / division; };
  constexpr uint32_t kShortest = 4;      // half the shortest length of the model
  constexpr uint32_t kLongest = kTicksPerWhole * 3 / 2;
  // The melody starts at the first span, so an empty list gives a tone with no notes.
  uint64_t written = spans.empty() ? 0 : model_ticks(spans.front().start);
  for (const Span& span : spans) {
    const uint64_t target = model_ticks(span.end);
    // `written` is not advanced, so the next span's length is measured from the same point.
    if (target < written + kShortest) continue;  // joins the note before
    // A span longer than a dotted whole note is laid down as whole notes, until the rest fits one
    // nearest length.
    while (target - written > kLongest) {
      if (!AppendNote(tone, Note{span.key, 0, Dot::None}, error)) return false;
      written += kTicksPerWhole;
    }
    Note note = NearestLength(static_cast<uint32_t>(target - written));
    note.key = span.key;
    if (!AppendNote(tone, note, error)) return false;
    // `written` advances by the chosen note's true length, so each later target absorbs the
    // rounding error of the notes before it.
    written += NoteTicks(note);
  }
  // The tone's own limits are checked last, after all notes have been added.
  error = CheckTone(tone);
  if (!error.empty()) {
    error = "MIDI: " + error;
    return false;
  }
  return true;
}

std::string WriteMidi(const Tone& tone) {
  std::string track;
  PutVarLen(track, 0);
  track += "\xFF\x51\x03";
  const unsigned bpm = std::clamp(tone.beats_per_minute, kMinBeatsPerMinute, kMaxBeatsPerMinute);
  // Microseconds per quarter note: 120 beats per minute gives 500000.
  PutBig(track, 60000000u / bpm, 3);
  const std::string name = CleanName(tone.name);
  if (!name.empty()) {
    PutVarLen(track, 0);
    track += "\xFF\x03";
    PutVarLen(track, static_cast<uint32_t>(name.size()));
    track += name;
  }
  // Rests and keys outside 0..127 write no events; their time becomes the delta before the next
  // note-on.
  uint32_t pending = 0;  // time since the last event
  for (const Note& note : tone.notes) {
    const uint32_t ticks = NoteTicks(note);
    if (note.key < 0 || note.key > 127) {
      pending += ticks;
      continue;
    }
    PutVarLen(track, pending);
    track.push_back('\x90');
    track.push_back(static_cast<char>(note.key));
    // Note-on with velocity 100, then note-off with release velocity 64, both on channel 1.
    track.push_back(100);
    PutVarLen(track, ticks);
    track.push_back('\x80');
    track.push_back(static_cast<char>(note.key));
    track.push_back(64);
    pending = 0;
  }
  // Trailing rest time goes into the end-of-track delta, so the file lasts as long as the tone.
  PutVarLen(track, pending);
  // The length is given explicitly because the literal contains a zero octet.
  track += std::string("\xFF\x2F\x00", 3);

  // Header: length 6, format 0, one track, then the division in ticks per quarter note.
  std::string out = "MThd";
  PutBig(out, 6, 4);
  PutBig(out, 0, 2);  // format 0
  PutBig(out, 1, 2);  // one track
  PutBig(out, kTicksPerQuarter, 2);
  out += "MTrk";
  PutBig(out, static_cast<uint32_t>(track.size()), 4);
  out += track;
  return out;
}

}  // namespace orvikr
