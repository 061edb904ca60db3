// Test fixture shared by the codec tests and the peer checks: one PDU of
// each kind the codec handles with its wire form, written out by hand from
// the public protocol's field tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/lurvin/smpp_pdu.h"

namespace lurvin::test {

// Hexadecimal digits to bytes; blanks are ignored.
std::vector<uint8_t> Hex(std::string_view text);
std::string ToHex(const std::vector<uint8_t>& bytes);

struct GoldenPdu {
  const char* name;
  Pdu pdu;          // header.command_length set to the wire length
  std::string hex;  // wire form as SMPP 3.4
};

const std::vector<GoldenPdu>& GoldenPdus();

}  // namespace lurvin::test
