// Walking a user data header; see udh.h.
#include "common/udh.h"

namespace common {

// pos walks element headers: each element is an id octet, a length octet, then length octets of
// data.
bool WalkUdhElements(const uint8_t* elements, size_t size,
                     const std::function<bool(const UdhElement&)>& visit) {
  size_t pos = 0;
  while (pos < size) {
    // A single trailing octet cannot hold both id and length, so the header is malformed.
    if (size - pos < 2) return false;
    UdhElement element;
    element.id = elements[pos];
    element.length = elements[pos + 1];
    element.data = elements + pos + 2;
    element.offset = pos;
    const size_t left = size - pos - 2;
    // available clips length to the octets actually present, e.g. length 5 with 3 octets left
    // gives available 3.
    element.available = element.length <= left ? element.length : left;
    // The visitor sees even a truncated element (available < length) before the walk stops with
    // false on it.
    if (!visit(element)) return false;
    if (element.available < element.length) return false;
    pos += 2 + element.length;
  }
  return true;
}

UdhElementKind ReadUdhElement(const UdhElement& element, UdhLengthRule rule, UdhFields& fields) {
  auto fits = [&](size_t standard, size_t least) {
    // Under kExact the element must have the standard length; under the other rule it needs at
    // least least octets.
    return rule == UdhLengthRule::kExact ? element.length == standard : element.length >= least;
  };
  // Octets past available read as 0, so a short element never reads beyond its data.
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
      fields.reference = static_cast<uint16_t>(octet(0) << 8 | octet(1));
      fields.total = octet(2);
      fields.sequence = octet(3);
      return UdhElementKind::kConcatenation;
    case 0x05:
      if (!fits(4, 2)) break;
      fields.ports = true;
      fields.destination_port = static_cast<uint16_t>(octet(0) << 8 | octet(1));
      // Under the lenient rule a 2-octet element is accepted, and its source port is then 0.
      fields.source_port =
          element.length >= 4 ? static_cast<uint16_t>(octet(2) << 8 | octet(3)) : 0;
      return UdhElementKind::kPorts;
    default:
      break;
  }
  return UdhElementKind::kOther;
}

}  // namespace common
