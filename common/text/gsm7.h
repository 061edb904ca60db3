// The GSM 03.38 default alphabet: conversion tables, UTF-8 to and from
// septets, and the septet packing of SMS user data (least significant bits
// first, with the fill bits that follow a user data header). Pure functions;
// no files.
//
// A septet string holds one GSM code (0 to 127) a byte; an extension-table
// character is two septets, the escape 0x1B and its extension code, and
// counts as two. Packed user data is written as upper-case hexadecimal text,
// two digits an octet.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

using Septets = std::vector<uint8_t>;

inline constexpr uint8_t kGsmEscape = 0x1B;
// Most septets the unpackers produce from one hex text.
inline constexpr size_t kMaxUnpackedSeptets = 8192;
// Cap on the count GsmLength reports.
inline constexpr size_t kMaxGsmLength = 16383;

// GSM code -> ISO 8859-1 byte; "-" where ISO 8859-1 has no character (the
// Greek capitals and the escape), "_" for 0x11, the currency sign for 0x24.
extern const std::array<uint8_t, 128> kGsmToLatin1Table;
// Extension code (after an escape) -> byte; 0x65 gives 0x80 (the euro of
// Windows-1252), undefined codes "-".
extern const std::array<uint8_t, 128> kGsmExtensionToLatin1Table;
// Code value 0-255 -> GSM code, with transliterations and "-" for what the
// alphabet lacks; 0x1B means "escape, then kLatin1ToGsmExtensionTable".
extern const std::array<uint8_t, 256> kLatin1ToGsmTable;
extern const std::array<uint8_t, 256> kLatin1ToGsmExtensionTable;

// Converts UTF-8 text to septets. septet_limit 0 means no limit; otherwise a
// character whose septets would not all fit within the limit ends the
// conversion, so an escape pair is never cut and the limit never exceeded.
// Greek capitals of the alphabet map to their codes, the euro sign to the
// extension code 0x65, every other character the tables lack to "-" (a
// character beyond U+FFFF is one "-").
Septets Utf8ToGsm(std::string_view text, size_t septet_limit = 0);

// The number of septets Utf8ToGsm would write, at most kMaxGsmLength.
size_t GsmLength(std::string_view text);

// Septets to UTF-8. Bytes above 0x7F are skipped; an escape takes the next
// septet as an extension code (undefined codes, and an escape that is the
// last septet, give "-"); the euro is written as U+20AC.
std::string GsmToUtf8(std::span<const uint8_t> septets);

// Septets to single-byte text through kGsmToLatin1Table: Greek capitals and
// undefined extension codes become "-", the euro the byte 0x80.
std::string GsmToLatin1(std::span<const uint8_t> septets);

// Packs septets as they follow `header_octets` octets of user data header
// (its length octet included): the first septet starts after
// (7 - header_octets % 7) % 7 fill bits of value 0. Every octet that holds a
// bit of a septet is written, as "%02X". No septets give "".
std::string PackSeptetsHex(std::span<const uint8_t> septets, size_t header_octets);

// The reverse of PackSeptetsHex: reads hex pairs up to the first character
// that is not a hex digit (an odd last digit is the high nibble), skips the
// fill bits and returns at most max_septets septets. When the data ends
// exactly on a group of seven octets counted from the start of the user data
// and the last septet is 0, that septet is padding and is dropped.
Septets UnpackSeptets(std::string_view hex, size_t max_septets, size_t header_octets);

// Unpacks (at most kMaxUnpackedSeptets) and converts with GsmToUtf8.
std::string UnpackSeptetsHex(std::string_view hex, size_t header_octets);

// Unpacks (at most kMaxUnpackedSeptets) and converts with GsmToLatin1; used
// for alphanumeric originator addresses.
std::string UnpackSeptetsHexToText(std::string_view hex, size_t header_octets);

}  // namespace common
