// Scrambling of stored passwords with the programs' fixed key.
#include "common/strings/password_scramble.h"

namespace common {
namespace {

// Takes the key byte two places ahead of i, wrapping round the key, and swaps its nibbles, so 0x4A
// gives 0xA4. The modulo needs a non-empty key, and both callers check for that first.
uint8_t SwappedKeyByte(std::string_view key, size_t i) {
  const auto k = static_cast<uint8_t>(key[(i + 2) % key.size()]);
  return static_cast<uint8_t>((k << 4) | (k >> 4));
}

// The nibble a letter stands for, or -1 outside first..first+15.
int Nibble(char letter, char first) {
  // Both sides are read as unsigned, so a byte of 0x80 or above gives a large difference and -1,
  // never a negative value that happens to fall in range.
  const int value = static_cast<unsigned char>(letter) - static_cast<unsigned char>(first);
  return value >= 0 && value < 16 ? value : -1;
}

}  // namespace

std::string ScramblePassword(std::string_view key, std::string_view password) {
  std::string out;
  // Returning early keeps the modulo by key.size() below from dividing by zero.
  if (key.empty()) return out;
  out.reserve(password.size() * 2);
  for (size_t i = 0; i < password.size(); ++i) {
    uint8_t x = static_cast<uint8_t>(password[i]) ^ static_cast<uint8_t>(key[i % key.size()]);
    // The cast makes the subtraction wrap modulo 256; Unscramble undoes it with an addition that
    // wraps the same way.
    x = static_cast<uint8_t>(x - SwappedKeyByte(key, i));
    out.push_back(static_cast<char>('A' + (x >> 4)));
    // A byte of 0x3C, for example, is written as "DW".
    out.push_back(static_cast<char>('K' + (x & 0x0F)));
  }
  return out;
}

std::string UnscramblePassword(std::string_view key, std::string_view scrambled) {
  std::string out;
  if (key.empty()) return out;
  // The steps of ScramblePassword run in reverse order: add the swapped key byte, then XOR. n is
  // the index of the password byte.
  for (size_t i = 0; i + 1 < scrambled.size(); i += 2) {
    const int high = Nibble(scrambled[i], 'A');
    const int low = Nibble(scrambled[i + 1], 'K');
    uint8_t x = static_cast<uint8_t>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
    const size_t n = i / 2;
    x = static_cast<uint8_t>(x + SwappedKeyByte(key, n));
    out.push_back(static_cast<char>(x ^ static_cast<uint8_t>(key[n % key.size()])));
  }
  return out;
}

// Every pair is checked before anything is unscrambled, so the lenient zero-nibble reading of
// UnscramblePassword never reaches a login. The password is cleared first, so every false return
// leaves it empty.
bool UnscrambleLoginPassword(std::string_view scrambled, std::string& password) {
  password.clear();
  if (scrambled.empty() || scrambled.size() % 2 != 0) return false;
  for (size_t i = 0; i < scrambled.size(); i += 2) {
    if (Nibble(scrambled[i], 'A') < 0 || Nibble(scrambled[i + 1], 'K') < 0) return false;
  }
  std::string plain = UnscramblePassword(kPasswordScrambleKey, scrambled);
  if (plain.empty() || plain.find('\0') != std::string::npos) return false;
  password = std::move(plain);
  return true;
}

}  // namespace common
