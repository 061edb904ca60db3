// GetBindAddress: the configured IPAddress when this host has it, else any.
#include "gateway/net/bind_address.h"

#include "gateway/core/settings.h"

namespace gw {

uint32_t GetBindAddress() { return common::BindAddressFor(Settings().IPAddress); }

}  // namespace gw
