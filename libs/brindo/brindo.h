// brindo: the message authentication code of signed OTA provisioning pushes,
// HMAC-SHA1 over OpenSSL. Linked by name into the gateway.
//
// No files, no global state: every call works on its own OpenSSL context, so
// any number of threads may call at once. Never blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brindo {

// Length of the MAC text: the 20 octets of SHA-1 as hexadecimal digits.
inline constexpr size_t kMacTextLength = 40;

// HMAC-SHA1 of `data` under `key`, as 40 upper-case hexadecimal digits
// ("990FE8D1..."), the form that goes into a push's MAC parameter as it
// stands. Any key length is taken, the empty key too. Empty only when OpenSSL
// fails (logged once here).
std::string GenerateHMAC(std::span<const uint8_t> key, std::span<const uint8_t> data);

}  // namespace brindo
