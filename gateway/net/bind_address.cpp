// GetBindAddress: the configured IPAddress when this host has it, else any.
#include "gateway/net/bind_address.h"

#include <string>

#include "common/strings.h"
#include "gateway/core/settings.h"
#include "platform/host_addresses.h"
#include "platform/socket.h"

namespace gw {
namespace {

constexpr size_t kMaxHostAddresses = 100;

}  // namespace

uint32_t ChooseBindAddress(std::string_view setting, const std::vector<uint32_t>& host_addresses) {
  if (setting.empty()) return 0;
  size_t count = host_addresses.size() < kMaxHostAddresses ? host_addresses.size() : kMaxHostAddresses;
  for (size_t i = 0; i < count; ++i) {
    if (common::EqualsNoCase(setting, plat::AddressText(host_addresses[i]))) return host_addresses[i];
  }
  return 0;
}

uint32_t GetBindAddress() {
  const std::string& setting = Settings().IPAddress;
  if (setting.empty()) return 0;
  return ChooseBindAddress(setting, plat::LocalIPv4Addresses(kMaxHostAddresses));
}

}  // namespace gw
