/*
 * Checks ChooseBindAddress against a fixed list of two host addresses: an empty setting, a foreign
 * address, text with a trailing space and an empty host list each give 0, any address.
 */
#include "common/runtime/bind_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

namespace common {
namespace {

// inet_addr yields network order, the order ChooseBindAddress expects of host addresses.
uint32_t Ip(const char* text) { return inet_addr(text); }

TEST(BindAddressTest, ConfiguredAddressOnlyWhenTheHostHasIt) {
  const std::vector<uint32_t> host = {Ip("127.0.0.1"), Ip("192.0.2.7")};
  EXPECT_EQ(ChooseBindAddress("", host), 0u);
  EXPECT_EQ(ChooseBindAddress("192.0.2.7", host), Ip("192.0.2.7"));
  EXPECT_EQ(ChooseBindAddress("127.0.0.1", host), Ip("127.0.0.1"));
  EXPECT_EQ(ChooseBindAddress("198.51.100.1", host), 0u);  // not ours: any address
  EXPECT_EQ(ChooseBindAddress("192.0.2.7 ", host), 0u);
  EXPECT_EQ(ChooseBindAddress("127.0.0.1", {}), 0u);
}

}  // namespace
}  // namespace common
