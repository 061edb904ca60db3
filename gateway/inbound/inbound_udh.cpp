// Reading the user data header of a received message.
#include "gateway/inbound/inbound_udh.h"

#include <vector>

#include "common/strings.h"
#include "common/udh.h"

namespace gw {

// Empty text returns the default value with present left unset; any non-hex character, fewer than
// two characters or a length octet above kMaxInboundUdhOctets returns it marked malformed before
// any element is read.
InboundUdh ParseInboundUdh(std::string_view udh_hex) {
  InboundUdh info;
  if (udh_hex.empty()) return info;
  info.present = true;
  for (char c : udh_hex) {
    if (!common::IsHexDigit(c)) {
      info.malformed = true;
      return info;
    }
  }
  if (udh_hex.size() < 2) {
    info.malformed = true;
    return info;
  }
  size_t pos = 0;
  size_t length = common::HexPairToByte(udh_hex, pos);
  if (length > kMaxInboundUdhOctets) {
    info.malformed = true;
    return info;
  }
  // Counts the length octet itself, so a length of 5 gives 6.
  info.octets = length + 1;
  std::vector<uint8_t> octets;
  // Reading stops at the stated length or when no full hex pair is left, so text shorter than its
  // length octet claims still yields the octets it holds.
  while (octets.size() < length && pos + 1 < udh_hex.size()) {
    octets.push_back(common::HexPairToByte(udh_hex, pos));
  }
  common::UdhFields fields;
  common::WalkUdhElements(octets.data(), octets.size(), [&](const common::UdhElement& element) {
    // An element cut short by the end is not read.
    if (element.available < element.length) return false;
    common::ReadUdhElement(element, common::UdhLengthRule::kAtLeast, fields);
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

}  // namespace gw
