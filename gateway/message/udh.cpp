// User data headers of queued messages. See the header.
#include "gateway/message/udh.h"

#include <algorithm>

#include "common/strings/strings.h"
#include "common/text/udh.h"

namespace gw {


// Reading stops at the first pair with a non-hex character, and a lone last character is dropped:
// "0B1z" gives {0x0B}.
std::vector<uint8_t> HexToOctets(std::string_view hex) {
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!common::IsHexDigit(hex[i]) || !common::IsHexDigit(hex[i + 1])) {
      break;
    }
    out.push_back(static_cast<uint8_t>(common::HexDigitValue(hex[i]) * 16 +
                                       common::HexDigitValue(hex[i + 1])));
  }
  return out;
}

std::string OctetsToHex(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // The high nibble is written first.
    out += common::HexDigitChar(data[i] >> 4);
    out += common::HexDigitChar(data[i] & 0x0F);
  }
  return out;
}

UdhInfo ParseUdh(std::string_view udh_hex) {
  UdhInfo info;
  std::vector<uint8_t> octets = HexToOctets(udh_hex);
  if (octets.empty()) return info;
  size_t declared = octets[0];
  // The length is limited to the octets actually present, so a header that declares more than it
  // holds is cut short and later marked invalid.
  info.octets = static_cast<uint32_t>(std::min(octets.size(), declared + 1));
  std::vector<uint8_t> kept;
  common::UdhFields fields;
  bool filled = common::WalkUdhElements(
      octets.data() + 1, info.octets - 1, [&](const common::UdhElement& element) {
        // An element running past the declared length stops the walk; filled is then false, which
        // makes the header invalid.
        if (element.available < element.length) return false;
        common::UdhElementKind kind =
            common::ReadUdhElement(element, common::UdhLengthRule::kExact, fields);
        if (kind != common::UdhElementKind::kConcatenation) {
          if (element.id >= 0x0A && element.id <= 0x1F) info.ems = true;
          // Backing up two octets takes in the element's id and length, so each kept element is
          // copied whole.
          const uint8_t* from = element.data - 2;
          kept.insert(kept.end(), from, element.data + element.length);
        }
        return true;
      });
  info.valid = filled && declared + 1 <= octets.size();
  info.concatenated = fields.concatenated;
  info.reference = fields.reference;
  info.total = fields.total;
  info.sequence = fields.sequence;
  info.ports16 = fields.ports;
  info.destination_port = fields.destination_port;
  info.source_port = fields.source_port;
  if (!info.concatenated) {
    info.without_concatenation = OctetsToHex(octets.data(), info.octets);
  } else if (!kept.empty() && kept.size() < 256) {
    kept.insert(kept.begin(), static_cast<uint8_t>(kept.size()));
    info.without_concatenation = OctetsToHex(kept.data(), kept.size());
  }
  return info;
}

// The octet count must equal half the hex length, so extra trailing octets, or a non-hex character
// that cuts HexToOctets short, fail the check.
bool IsWholeUdh(std::string_view udh_hex) {
  if (udh_hex.empty()) return true;
  if (udh_hex.size() % 2 != 0) return false;
  const UdhInfo info = ParseUdh(udh_hex);
  if (!info.valid || info.octets != udh_hex.size() / 2) return false;
  return !info.concatenated || common::IsJoinablePart(info.total, info.sequence);
}

}  // namespace gw
