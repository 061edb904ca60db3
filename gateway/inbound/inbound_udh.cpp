// Reading the user data header of a received message.
#include "gateway/inbound/inbound_udh.h"

#include <vector>

#include "common/strings.h"

namespace gw {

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
  info.octets = length + 1;
  std::vector<uint8_t> octets;
  while (octets.size() < length && pos + 1 < udh_hex.size()) {
    octets.push_back(common::HexPairToByte(udh_hex, pos));
  }
  size_t i = 0;
  while (i + 2 <= octets.size()) {
    uint8_t element = octets[i];
    size_t element_length = octets[i + 1];
    size_t value = i + 2;
    if (value + element_length > octets.size()) break;
    if (element == 0x00 && element_length >= 3) {
      info.concatenated = true;
      info.reference = octets[value];
      info.count = octets[value + 1];
      info.sequence = octets[value + 2];
    } else if (element == 0x08 && element_length >= 4) {
      info.concatenated = true;
      info.reference = (uint32_t{octets[value]} << 8) | octets[value + 1];
      info.count = octets[value + 2];
      info.sequence = octets[value + 3];
    } else if (element == 0x05 && element_length >= 2) {
      info.ports = true;
      info.destination_port = static_cast<uint16_t>((octets[value] << 8) | octets[value + 1]);
      if (element_length >= 4) {
        info.source_port = static_cast<uint16_t>((octets[value + 2] << 8) | octets[value + 3]);
      }
    }
    i = value + element_length;
  }
  return info;
}

}  // namespace gw
