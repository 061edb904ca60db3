// The reversible scrambling of passwords stored in the INI files (the
// gateway's AdminPassword, the relay's administrator password). Both
// programs use the one fixed key, so this hides a password from a glance
// at the file and nothing more: it is not protection. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace common {

// The key both programs scramble with.
inline constexpr char kPasswordScrambleKey[] = "qelvmar";

// Each byte p[i] of the password becomes (p[i] XOR k[i mod n]) minus, modulo
// 256, k[(i + 2) mod n] with its nibbles swapped, written as two letters:
// "A" + high nibble, "K" + low nibble. The result is twice as long and uses
// only "A" to "P" and "K" to "Z". An empty key gives an empty text.
std::string ScramblePassword(std::string_view key, std::string_view password);

// The reverse, pair by pair; a letter outside its range counts as a zero
// nibble. An empty key or text gives an empty result; an odd last letter is
// ignored.
std::string UnscramblePassword(std::string_view key, std::string_view scrambled);

// The password a stored scrambled text stands for, for logins: false (and
// password empty) when the text is empty, of odd length, holds a letter
// outside the ranges, or unscrambles to text that is empty or holds a NUL.
// Such a stored value matches no password.
bool UnscrambleLoginPassword(std::string_view scrambled, std::string& password);

}  // namespace common
