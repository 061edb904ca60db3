// User data headers of queued messages. See the header.
#include "gateway/message/udh.h"

#include <algorithm>

#include "common/strings.h"

namespace gw {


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
  info.octets = static_cast<uint32_t>(std::min(octets.size(), declared + 1));
  size_t end = info.octets;
  std::vector<uint8_t> kept;
  size_t pos = 1;
  bool well_formed = declared + 1 <= octets.size();
  while (pos < end) {
    if (pos + 2 > end) {
      well_formed = false;
      break;
    }
    uint8_t iei = octets[pos];
    size_t length = octets[pos + 1];
    if (pos + 2 + length > end) {
      well_formed = false;
      break;
    }
    const uint8_t* data = octets.data() + pos + 2;
    if (iei == 0x00 && length == 3) {
      info.concatenated = true;
      info.reference = data[0];
      info.total = data[1];
      info.sequence = data[2];
    } else if (iei == 0x08 && length == 4) {
      info.concatenated = true;
      info.reference = static_cast<uint16_t>(data[0] << 8 | data[1]);
      info.total = data[2];
      info.sequence = data[3];
    } else {
      if (iei == 0x05 && length == 4) {
        info.ports16 = true;
        info.destination_port = static_cast<uint16_t>(data[0] << 8 | data[1]);
        info.source_port = static_cast<uint16_t>(data[2] << 8 | data[3]);
      } else if (iei >= 0x0A && iei <= 0x1F) {
        info.ems = true;
      }
      kept.insert(kept.end(), octets.begin() + static_cast<ptrdiff_t>(pos),
                  octets.begin() + static_cast<ptrdiff_t>(pos + 2 + length));
    }
    pos += 2 + length;
  }
  info.valid = well_formed;
  if (!info.concatenated) {
    info.without_concatenation = OctetsToHex(octets.data(), info.octets);
  } else if (!kept.empty() && kept.size() < 256) {
    kept.insert(kept.begin(), static_cast<uint8_t>(kept.size()));
    info.without_concatenation = OctetsToHex(kept.data(), kept.size());
  }
  return info;
}

}  // namespace gw
