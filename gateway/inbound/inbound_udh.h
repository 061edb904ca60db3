// Reading the user data header of a received message (hexadecimal text,
// its length octet first): concatenation (elements 00 and 08) and 16-bit
// application ports (element 05). The reader is common's (common/text/udh.h);
// the gateway's limit is here. Pure functions; no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/text/udh.h"

namespace gw {

// Most header octets a received message may carry; a longer length octet
// marks the header malformed.
inline constexpr size_t kMaxInboundUdhOctets = 399;

// The MMS notification port of WAP push.
inline constexpr uint16_t kWapPushMmsPort = 2948;

using InboundUdh = common::ReceivedUdh;

// Reads the header with the gateway's limit.
inline InboundUdh ParseInboundUdh(std::string_view udh_hex) {
  return common::ReadReceivedUdh(udh_hex, kMaxInboundUdhOctets);
}

}  // namespace gw
