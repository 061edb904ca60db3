/*
 * Packs a tone into Smart Messaging ringing-tone bits, written most significant bit first by
 * BitWriter. Notes are first grouped into Patterns, each with its own BitWriter and an instruction
 * count, because each pattern header must state its count before its instructions. The song header
 * and each pattern header with its instructions are then appended into one output writer. The
 * patterns must be complete before that concatenation starts.
 */
#include "programs/orvikr/nokia_tone.h"

#include <array>
#include <cstdlib>

namespace orvikr {
namespace {

// The index of each entry is the 5-bit tempo code.
constexpr std::array<unsigned, 32> kTempi = {25,  28,  31,  35,  40,  45,  50,  56,  63,  70,  80,
                                             90,  100, 112, 125, 140, 160, 180, 200, 225, 250, 285,
                                             320, 355, 400, 450, 500, 565, 635, 715, 800, 900};
constexpr int kLowestKey = 60;   // c of scale 1
constexpr int kHighestKey = 107; // b of scale 4

// Appends bit fields of any width, most significant bit first. Bits not yet written stay zero.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ == 0) octets_.push_back(0);
      // Sets the bit at position used_, counted from the top of the last octet.
      if ((value >> i) & 1) octets_.back() = static_cast<char>(octets_.back() | (0x80 >> used_));
      used_ = (used_ + 1) % 8;
    }
  }
  // Starts the next Put on a new octet; the unused low bits of the current one stay zero.
  void Fill() { used_ = 0; }
  void Append(const BitWriter& other) {
    for (size_t i = 0; i < other.octets_.size(); ++i) {
      // Only the used top bits of a partly filled last octet are copied. With used_ 3 and last
      // octet 101xxxxx, the octet is shifted right by 5 and 101 is put as 3 bits.
      const int bits = (i + 1 == other.octets_.size() && other.used_ != 0) ? other.used_ : 8;
      Put(static_cast<uint8_t>(other.octets_[i]) >> (8 - bits), bits);
    }
  }
  const std::string& Octets() const { return octets_; }

 private:
  std::string octets_;
  int used_ = 0;  // bits used in the last octet; 0 = start a new one
};

// Picks the nearest table entry, keeping the lower index on a tie because the comparison is
// strict. For 120, entry 112 is 8 away and entry 125 is 5 away, so the code is 14.
uint32_t TempoCode(unsigned bpm) {
  uint32_t best = 0;
  for (uint32_t i = 1; i < kTempi.size(); ++i) {
    if (std::abs(static_cast<int>(kTempi[i]) - static_cast<int>(bpm)) <
        std::abs(static_cast<int>(kTempi[best]) - static_cast<int>(bpm)))
      best = i;
  }
  return best;
}

struct Pattern {
  BitWriter bits;
  size_t instructions = 0;
};

}  // namespace

std::string WriteNokiaTone(const Tone& tone) {
  // The first pattern begins with the tempo instruction, which counts as one of its instructions.
  std::vector<Pattern> patterns(1);
  // Tempo: instruction 100, 5-bit code.
  patterns.back().bits.Put(0b100, 3);
  patterns.back().bits.Put(TempoCode(tone.beats_per_minute), 5);
  patterns.back().instructions = 1;
  int scale = -1;  // scale in force in the current pattern
  for (const Note& note : tone.notes) {
    int key = note.key;
    if (key >= 0) {
      while (key < kLowestKey) key += 12;
      while (key > kHighestKey) key -= 12;
    }
    // A rest keeps the scale in force, so it never needs a scale instruction of its own.
    const int note_scale = key < 0 ? scale : (key - kLowestKey) / 12;
    // The scale instruction is counted with its note, so the two never fall into different
    // patterns.
    const size_t needed = note_scale != scale ? 2 : 1;
    if (patterns.back().instructions + needed > kMaxNokiaInstructions) {
      patterns.emplace_back();
      // A new pattern sets its own scale again before its first note.
      scale = -1;
    }
    Pattern& pattern = patterns.back();
    if (key >= 0 && note_scale != scale) {
      pattern.bits.Put(0b010, 3);  // scale instruction
      pattern.bits.Put(static_cast<uint32_t>(note_scale), 2);
      ++pattern.instructions;
      scale = note_scale;
    }
    // Note instruction 001: value (0 pause, 1 c .. 12 b), length, specifier.
    pattern.bits.Put(0b001, 3);
    // Key 72 gives value 1 (c) and key 71 gives value 12 (b); a rest writes 0.
    pattern.bits.Put(key < 0 ? 0 : static_cast<uint32_t>((key - kLowestKey) % 12 + 1), 4);
    // Lengths above 5 are capped at 5.
    pattern.bits.Put(note.length > 5 ? 5 : note.length, 3);
    pattern.bits.Put(static_cast<uint32_t>(note.dot), 2);
    ++pattern.instructions;
  }
  // The pattern count field is 8 bits wide.
  if (patterns.size() > 255) return {};

  BitWriter out;
  out.Put(2, 8);          // two commands follow
  out.Put(0b0100101, 7);  // ringing-tone programming
  out.Fill();
  out.Put(0b0011101, 7);  // sound
  out.Put(0b001, 3);      // basic song
  std::string title = CleanName(tone.name);
  if (title.size() > kMaxNokiaTitle) title.resize(kMaxNokiaTitle);
  out.Put(static_cast<uint32_t>(title.size()), 4);
  for (char c : title) out.Put(static_cast<uint8_t>(c), 8);
  out.Put(static_cast<uint32_t>(patterns.size()), 8);
  for (size_t i = 0; i < patterns.size(); ++i) {
    out.Put(0b000, 3);  // pattern header
    // Pattern ids cycle 0, 1, 2, 3.
    out.Put(static_cast<uint32_t>(i % 4), 2);
    out.Put(0, 4);      // no loop
    out.Put(static_cast<uint32_t>(patterns[i].instructions), 8);
    out.Append(patterns[i].bits);
  }
  out.Fill();
  out.Put(0, 8);  // command end
  return out.Octets();
}

}  // namespace orvikr
