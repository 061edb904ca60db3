// Reading the user data header of a received message (hexadecimal text,
// its length octet first): concatenation (elements 00 and 08) and 16-bit
// application ports (element 05). Pure functions; no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gw {

// Most header octets a received message may carry; a longer length octet
// marks the header malformed.
inline constexpr size_t kMaxInboundUdhOctets = 399;

// The MMS notification port of WAP push.
inline constexpr uint16_t kWapPushMmsPort = 2948;

struct InboundUdh {
  bool present = false;        // the header text is not empty
  bool malformed = false;      // a non-hexadecimal character, or a length above 399
  size_t octets = 0;           // header octets including the length octet
  bool concatenated = false;   // element 00 (length >= 3) or 08 (length >= 4)
  uint32_t reference = 0;      // 8 or 16 bits
  uint32_t count = 0;
  uint32_t sequence = 0;
  bool ports = false;          // element 05 (length >= 2)
  uint16_t destination_port = 0;
  uint16_t source_port = 0;    // when the element holds it (length >= 4)

  // A part of a long message that can be joined: count and sequence from 1,
  // the sequence within the count.
  bool IsJoinablePart() const {
    return concatenated && count >= 1 && sequence >= 1 && sequence <= count;
  }
};

// Reads the header. The elements are walked by their length octets within
// the octets that are really there (at most the length octet's count); an
// element cut short by the end is not read.
InboundUdh ParseInboundUdh(std::string_view udh_hex);

}  // namespace gw
