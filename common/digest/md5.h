// MD5 as RFC 1321 defines it, for HTTP Digest authentication, POP3 APOP and
// content checks. Our own small code, so the shared routines need no crypto
// library. Not for anything that needs a secure hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

struct MD5Context {
  uint32_t state[4];    // chaining values A, B, C, D
  uint32_t count[2];    // bit count, low word first
  uint8_t buffer[64];   // input block being filled
};

// RFC 1321 initial chaining values, bit count 0.
void MD5Init(MD5Context& context);
// Absorbs length bytes, transforming each full 64-byte block.
void MD5Update(MD5Context& context, const void* data, size_t length);
// Pads, appends the bit length, writes the 16-byte digest and clears the
// context.
void MD5Final(uint8_t digest[16], MD5Context& context);

// The digest of text as 32 lower-case hexadecimal digits.
std::string MD5HexString(std::string_view text);

}  // namespace common
