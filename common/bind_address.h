// The address the listening sockets of a program bind to: the configured
// address (the gateway's [ORVIK] IPAddress, the relay's [QUIB] IPAddress)
// when this host has it, else any address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace common {

// At most this many of the host's addresses are looked at.
inline constexpr size_t kMaxHostAddresses = 100;

// The rule: setting (dotted text, compared without regard to case) matched
// against the host's addresses (network order; at most the first 100
// count). The matching address, or 0 (any address) when setting is empty or
// names none of them.
uint32_t ChooseBindAddress(std::string_view setting, const std::vector<uint32_t>& host_addresses);

// ChooseBindAddress against this host's IPv4 addresses.
uint32_t BindAddressFor(std::string_view setting);

}  // namespace common
