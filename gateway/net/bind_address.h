// The address every listening socket of the gateway binds to.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace gw {

// [ORVIK] IPAddress when it names one of this host's IPv4 addresses (dotted
// text, compared without regard to case), in network order; otherwise 0,
// meaning any address.
uint32_t GetBindAddress();

// The rule itself: setting matched against the host's addresses (network
// order; at most the first 100 count).
uint32_t ChooseBindAddress(std::string_view setting, const std::vector<uint32_t>& host_addresses);

}  // namespace gw
