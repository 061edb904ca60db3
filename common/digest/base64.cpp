// Base64 encoding and decoding (RFC 2045 alphabet).
#include "common/digest/base64.h"

#include <array>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 255;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

// The decode table with each value already in its place of a group's 24
// bits (the character at position 0 to 3 of the group), and kBadGroup for
// a character that is not in the alphabet: the four looked-up words ORed
// give the group's three bytes, or a word of kBadGroup or more.
constexpr uint32_t kBadGroup = 1u << 24;
constexpr std::array<uint32_t, 256> MakeGroupTable(int position) {
  std::array<uint32_t, 256> table{};
  for (size_t c = 0; c < table.size(); ++c) {
    const uint8_t value = kDecodeTable[c];
    table[c] = value == kInvalid ? kBadGroup : uint32_t{value} << (18 - 6 * position);
  }
  return table;
}
constexpr std::array<uint32_t, 256> kGroup0 = MakeGroupTable(0), kGroup1 = MakeGroupTable(1),
                                    kGroup2 = MakeGroupTable(2), kGroup3 = MakeGroupTable(3);

// Decodes one group of up to four values at out[n] (see the header's rule);
// out has room for three more bytes.
void DecodeGroup(const uint8_t values[4], int have, std::vector<uint8_t>& out, size_t& n) {
  if (have < 2 || values[0] == kInvalid || values[1] == kInvalid) return;
  out[n++] = static_cast<uint8_t>(values[0] << 2 | values[1] >> 4);
  if (have < 3 || values[2] == kInvalid) return;
  out[n++] = static_cast<uint8_t>(values[1] << 4 | values[2] >> 2);
  if (have < 4 || values[3] == kInvalid) return;
  out[n++] = static_cast<uint8_t>(values[2] << 6 | values[3]);
}

// The shared decoder; skip_blanks allows bytes 1 to 32 before each character.
// A group of four alphabet characters in a row (nearly every group of a MIME
// body) is decoded at once; any other group goes the careful way, character
// by character. Each group takes at least one character and gives at most
// three bytes, so the output is sized once.
std::vector<uint8_t> Decode(std::string_view text, bool skip_blanks) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  std::vector<uint8_t> out(size / 4 * 3 + 3);
  size_t n = 0;
  size_t pos = 0;
  uint8_t* const o = out.data();
  for (;;) {
    while (pos + 4 <= size) {
      const uint32_t group = kGroup0[bytes[pos]] | kGroup1[bytes[pos + 1]] |
                             kGroup2[bytes[pos + 2]] | kGroup3[bytes[pos + 3]];
      if (group >= kBadGroup) break;
      o[n] = static_cast<uint8_t>(group >> 16);
      o[n + 1] = static_cast<uint8_t>(group >> 8);
      o[n + 2] = static_cast<uint8_t>(group);
      n += 3;
      pos += 4;
    }
    uint8_t values[4];
    int have = 0;
    while (have < 4) {
      if (skip_blanks) {
        while (pos < size && bytes[pos] != '\0' && bytes[pos] <= 32) ++pos;
      }
      if (pos >= size || bytes[pos] == '\0') break;
      values[have++] = kDecodeTable[bytes[pos++]];
    }
    DecodeGroup(values, have, out, n);
    if (have < 4) break;
  }
  out.resize(n);
  return out;
}

}  // namespace

char Base64EncodeChar(unsigned value) { return kAlphabet[value & 63]; }

uint8_t Base64DecodeChar(char c) { return kDecodeTable[static_cast<unsigned char>(c)]; }

std::string Base64EncodeString(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                           uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 |
                           uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out.push_back(Base64EncodeChar(group >> 18));
    out.push_back(Base64EncodeChar(group >> 12));
    out.push_back(Base64EncodeChar(group >> 6));
    out.push_back(Base64EncodeChar(group));
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) group |= uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(Base64EncodeChar(group >> 18));
    out.push_back(Base64EncodeChar(group >> 12));
    out.push_back(rest == 2 ? Base64EncodeChar(group >> 6) : '=');
    out.push_back('=');
  }
  return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text) { return Decode(text, false); }

std::vector<uint8_t> Base64DecodeText(std::string_view text) { return Decode(text, true); }

std::vector<uint8_t> Base64DecodeBuffer(std::string_view text) { return Decode(text, true); }

}  // namespace common
