// The IPv4 addresses of this host's network interfaces, for choosing the
// address that listening sockets bind to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

// Up to max_count addresses (network order) of the interfaces that are up,
// loopback included, in interface order. Empty when they cannot be listed.
std::vector<uint32_t> LocalIPv4Addresses(size_t max_count);

}  // namespace plat
