// The bind address of the listening sockets. See the header.
#include "common/runtime/bind_address.h"

#include "common/runtime/sockets.h"
#include "common/strings/strings.h"
#include "platform/host_addresses.h"
#include "platform/socket.h"

namespace common {

uint32_t ChooseBindAddress(std::string_view setting, const std::vector<uint32_t>& host_addresses) {
  if (setting.empty()) return 0;
  // Only the first kMaxHostAddresses entries are compared: with 150 addresses, one at index 120
  // never matches and the result is 0.
  size_t count = host_addresses.size() < kMaxHostAddresses ? host_addresses.size() : kMaxHostAddresses;
  for (size_t i = 0; i < count; ++i) {
    if (EqualsNoCase(setting, plat::AddressText(host_addresses[i]))) return host_addresses[i];
  }
  return 0;
}

uint32_t BindAddressFor(std::string_view setting) {
  if (setting.empty()) return 0;
  return ChooseBindAddress(setting, plat::LocalIPv4Addresses(kMaxHostAddresses));
}

bool IsLocalHostAddress(std::string_view peer) {
  // The loopback text is accepted before any parsing, so it needs no match among the host's
  // addresses; text that does not parse is never local.
  if (EqualsNoCase(peer, "127.0.0.1")) return true;
  uint32_t address = 0;
  if (!ParseDottedQuad(peer, &address)) return false;
  for (uint32_t own : plat::LocalIPv4Addresses(kMaxHostAddresses)) {
    if (own == address) return true;
  }
  return false;
}

}  // namespace common
