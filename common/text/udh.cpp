// Walking a user data header; see udh.h.
#include "common/text/udh.h"

#include <vector>

#include "common/strings/strings.h"

namespace common {

// Each element is an id octet, a length octet, then that many value octets, so pos always sits on
// an id. For example, "0003AA02" (size 4) gives id 00 with length 3 but only 2 octets left, so it
// is visited with available 2 and the walk then returns false.
bool WalkUdhElements(const uint8_t* elements, size_t size,
                     const std::function<bool(const UdhElement&)>& visit) {
  size_t pos = 0;
  while (pos < size) {
    // A single octet left over cannot hold an id and a length, so it is not visited and the
    // elements do not fill the header.
    if (size - pos < 2) return false;
    UdhElement element;
    element.id = elements[pos];
    element.length = elements[pos + 1];
    element.data = elements + pos + 2;
    element.offset = pos;
    const size_t left = size - pos - 2;
    // Clamping available to what is left keeps data[0, available) inside the buffer even when the
    // length octet claims more.
    element.available = element.length <= left ? element.length : left;
    if (!visit(element)) return false;
    // This check comes after visit so that a cut element is still seen. Going on would move pos
    // past size.
    if (element.available < element.length) return false;
    pos += 2 + element.length;
  }
  return true;
}

// Sets fields only when the id is 00, 08 or 05 and the length passes the rule. Any other element
// returns kOther and leaves fields as they were.
UdhElementKind ReadUdhElement(const UdhElement& element, UdhLengthRule rule, UdhFields& fields) {
  auto fits = [&](size_t standard, size_t least) {
    // For element 00 with length 4, kExact needs 4 == 3 and refuses it, while kAtLeast needs 4 >=
    // 3 and takes it.
    return rule == UdhLengthRule::kExact ? element.length == standard : element.length >= least;
  };
  // Indexes at or past available read as 0, so an element cut by the end still fills every field.
  auto octet = [&](size_t k) -> uint8_t { return k < element.available ? element.data[k] : 0; };
  switch (element.id) {
    case 0x00:
      if (!fits(3, 3)) break;
      fields.concatenated = true;
      fields.reference = octet(0);
      fields.total = octet(1);
      fields.sequence = octet(2);
      return UdhElementKind::kConcatenation;
    case 0x08:
      if (!fits(4, 4)) break;
      fields.concatenated = true;
      // The 16-bit reference is big-endian: octets 12 34 give 0x1234.
      fields.reference = static_cast<uint16_t>(octet(0) << 8 | octet(1));
      fields.total = octet(2);
      fields.sequence = octet(3);
      return UdhElementKind::kConcatenation;
    case 0x05:
      if (!fits(4, 2)) break;
      fields.ports = true;
      fields.destination_port = static_cast<uint16_t>(octet(0) << 8 | octet(1));
      // This tests the declared length, not available, so with length 4 and only 3 octets present
      // the last port octet reads as 0.
      fields.source_port =
          element.length >= 4 ? static_cast<uint16_t>(octet(2) << 8 | octet(3)) : 0;
      return UdhElementKind::kPorts;
    default:
      break;
  }
  return UdhElementKind::kOther;
}

ReceivedUdh ReadReceivedUdh(std::string_view udh_hex, size_t max_octets) {
  ReceivedUdh info;
  // Empty text gives a header that is not present and not malformed, with every field at its
  // default.
  if (udh_hex.empty()) return info;
  info.present = true;
  for (char c : udh_hex) {
    if (!IsHexDigit(c)) {
      info.malformed = true;
      return info;
    }
  }
  // A lone hex digit cannot form the length octet.
  if (udh_hex.size() < 2) {
    info.malformed = true;
    return info;
  }
  size_t pos = 0;
  size_t length = HexPairToByte(udh_hex, pos);
  if (length > max_octets) {
    info.malformed = true;
    return info;
  }
  // This counts the declared length, even when the text holds fewer octets. For example, "05AA"
  // gives octets 6 while only one element octet is read.
  info.octets = length + 1;
  std::vector<uint8_t> octets;
  // Stops at the declared length or at the last full hex pair. Text beyond the length and an odd
  // final digit are not read.
  while (octets.size() < length && pos + 1 < udh_hex.size()) {
    octets.push_back(HexPairToByte(udh_hex, pos));
  }
  UdhFields fields;
  // The walk's result is not kept, so an element that runs past the end or a stray last octet does
  // not mark the header malformed.
  WalkUdhElements(octets.data(), octets.size(), [&](const UdhElement& element) {
    // An element cut short by the end is not read.
    if (element.available < element.length) return false;
    ReadUdhElement(element, UdhLengthRule::kAtLeast, fields);
    return true;
  });
  info.concatenated = fields.concatenated;
  info.reference = fields.reference;
  info.count = fields.total;
  info.sequence = fields.sequence;
  info.ports = fields.ports;
  info.destination_port = fields.destination_port;
  info.source_port = fields.source_port;
  return info;
}

}  // namespace common
