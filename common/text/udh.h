// The information elements of an SMS user data header, as every reader of
// headers in the gateway walks them: queued messages for the links,
// received messages, and modem PDUs. Those readers differ only in how they
// treat a header that is not well formed (cut short, elements running past
// its end); the walk and the reading of the concatenation and port
// elements are here, once. Pure functions; no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace common {

struct UdhElement {
  uint8_t id = 0;
  size_t length = 0;             // the element's own length octet
  const uint8_t* data = nullptr;
  size_t available = 0;          // octets of the value really there (<= length)
  size_t offset = 0;             // of the element's id among the elements
};

// Calls visit for each element of elements[0, size) (a header's octets after
// its length octet), in order, while visit returns true and an element's id
// and length octets are there. An element whose value runs past the end is
// visited with available < length, and is the last one. True when the
// elements fill size exactly.
bool WalkUdhElements(const uint8_t* elements, size_t size,
                     const std::function<bool(const UdhElement&)>& visit);

// True when a concatenation's count and number name a part a handset could
// join: a count from 1 and a number from 1 up to the count (part 0 of 0 or
// 5 of 2 is none). One rule for every way a part is numbered: the element
// of a header, and the segmentation parameters of an SMPP submission.
constexpr bool IsJoinablePart(uint32_t count, uint32_t number) {
  return count >= 1 && number >= 1 && number <= count;
}

// What the concatenation (00: 8-bit reference, 08: 16-bit) and 16-bit
// application port (05) elements say.
struct UdhFields {
  bool concatenated = false;
  uint16_t reference = 0;
  uint8_t total = 0;
  uint8_t sequence = 0;
  bool ports = false;
  uint16_t destination_port = 0;
  uint16_t source_port = 0;  // 0 when the element does not hold it
};

// kExact takes an element only at its standard length (00: 3, 08: 4, 05: 4);
// kAtLeast also takes a longer one (and 05 from 2 octets, destination only).
enum class UdhLengthRule { kExact, kAtLeast };

enum class UdhElementKind { kOther, kConcatenation, kPorts };

// Reads element into fields when it is one of the three (a later one
// replaces an earlier of its kind); value octets that are not available
// read as 0. Returns which kind it was taken as.
UdhElementKind ReadUdhElement(const UdhElement& element, UdhLengthRule rule, UdhFields& fields);

// A received message's header, read from its hexadecimal text (length
// octet first): concatenation and 16-bit application ports, elements taken
// at least their standard length, within the octets really there (at most
// the length octet's count); an element cut short by the end is not read.
struct ReceivedUdh {
  bool present = false;        // the header text is not empty
  bool malformed = false;      // a non-hexadecimal character, or a length above the limit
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
  bool IsJoinablePart() const { return concatenated && common::IsJoinablePart(count, sequence); }
};

// Reads the header; a length octet above max_octets marks it malformed
// (each reader has its own limit).
ReceivedUdh ReadReceivedUdh(std::string_view udh_hex, size_t max_octets);

}  // namespace common
