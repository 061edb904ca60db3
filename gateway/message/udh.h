// User data headers of queued messages, as the links read them: what a
// hexadecimal header holds (concatenation, 16-bit ports, EMS elements) and
// the header without its concatenation element, for links that cut and
// number segments themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// What a hexadecimal user data header (its length octet first) holds.
struct UdhInfo {
  bool valid = false;          // well-formed (elements fit in the length given)
  uint32_t octets = 0;         // length of the header in octets, length octet included
  bool concatenated = false;   // element 00 or 08
  uint16_t reference = 0;
  uint8_t total = 0;           // segments in the message
  uint8_t sequence = 0;        // this segment, from 1
  bool ports16 = false;        // element 05
  uint16_t destination_port = 0;
  uint16_t source_port = 0;
  bool ems = false;            // an EMS element (0A to 1F)
  std::string without_concatenation;  // the header without 00/08, hex; "" when nothing is left
};
UdhInfo ParseUdh(std::string_view udh_hex);

// True when a submitted hexadecimal header (empty: no header) can be sent as
// it is, for the links send it unchanged: whole octets, its length octet
// counting exactly the octets after it, its elements filling that length,
// and a concatenation element counting at least one part and numbering one
// of them (part 0 of 0 or 5 of 2 is no part a handset could join).
bool IsWholeUdh(std::string_view udh_hex);

// Hexadecimal text as octets (pairs up to the first non-hex character).
std::vector<uint8_t> HexToOctets(std::string_view hex);
std::string OctetsToHex(const uint8_t* data, size_t size);

}  // namespace gw
