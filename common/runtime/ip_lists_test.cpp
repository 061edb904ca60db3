// Address patterns and lists of patterns.
#include "common/runtime/ip_lists.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(IpAddressMatches, StarsAndMissingParts) {
  struct Case {
    const char* pattern;
    const char* address;
    bool matches;
  };
  const Case cases[] = {
      {"192.168.*.*", "192.168.5.7", true},
      {"192.168.*.*", "192.169.5.7", false},
      {"10.*", "10.3.0.0", true},  // missing parts are 0
      {"10.*", "10.3.4.5", false},
      {"1.2.3.4", "1.2.3.4", true},
      {"1.2.3.4", "1.2.3.5", false},
      {"1..2.3", "1.0.2.3", false},  // unparsable pattern
      {"*.*.*.*", "junk", false},    // unparsable address
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IpAddressMatches(c.pattern, c.address), c.matches) << c.pattern << " " << c.address;
  }
}

TEST(IsAddressAllowed, ListsOfPatterns) {
  struct Case {
    const char* list;
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"", "1.2.3.4", true},
      {" , ;;  ", "1.2.3.4", true},  // no entry at all
      {"10.0.0.1; 192.168.*.*", "192.168.1.1", true},
      {"10.0.0.1 ,192.168.*.*", "10.0.0.1", true},
      {"10.0.0.1,192.168.*.*", "10.0.0.2", false},
      {"1 0.0.0.2", "10.0.0.2", true},  // spaces anywhere are ignored
      {"not-an-address", "1.2.3.4", false},  // unreadable entries admit nobody
      {"nonsense;1.2.3.4", "1.2.3.4", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAddressAllowed(c.address, c.list), c.allowed) << "[" << c.list << "] " << c.address;
  }
  // Only the first 499 characters are read.
  std::string list = std::string(497, ' ') + ",1.2.3.4";
  EXPECT_FALSE(IsAddressAllowed("1.2.3.4", list));
}

}  // namespace
}  // namespace common
