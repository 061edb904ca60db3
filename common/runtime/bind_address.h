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

// True when peer (dotted text) is "127.0.0.1" or one of this host's own
// addresses: the callers on the same host, as the built-in account of the
// two programs requires.
bool IsLocalHostAddress(std::string_view peer);

}  // namespace common
