// Interface addresses through getifaddrs(3).
#include "platform/host_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace plat {

// Keeps the addresses of interfaces that are up, in list order, and the loop stops as soon as
// max_count are held, so a max_count of 0 gives an empty result.
std::vector<uint32_t> LocalIPv4Addresses(size_t max_count) {
  std::vector<uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* entry = list; entry != nullptr && out.size() < max_count; entry = entry->ifa_next) {
    // Entries with no address are skipped before their family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    // s_addr is copied as stored, so it stays in network byte order.
    out.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
  }
  // The list is freed even when the loop stops early at max_count.
  freeifaddrs(list);
  return out;
}

}  // namespace plat
