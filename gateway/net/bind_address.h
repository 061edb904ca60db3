// The address every listening socket of the gateway binds to.
#pragma once

#include <cstdint>

#include "common/runtime/bind_address.h"

namespace gw {

// [ORVIK] IPAddress when it names one of this host's IPv4 addresses (dotted
// text, compared without regard to case), in network order; otherwise 0,
// meaning any address (common/runtime/bind_address.h).
uint32_t GetBindAddress();

using common::ChooseBindAddress;

}  // namespace gw
