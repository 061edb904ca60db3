// The scan's recipient choice and sidecar names.
#include "relay/routes/route_scan.h"

#include <gtest/gtest.h>

namespace relay {
namespace {

TEST(RecipientNamesRoute, RouteListsAndPlainAddresses) {
  struct Case {
    const char* value;
    const char* route;
    bool mine;
    bool has_list;
    const char* address;
  } cases[] = {
      {"+1/TYPE=VASP:R1", "R1", true, true, "+1"},
      {"+1/type=vasp:r1", "R1", true, true, "+1"},
      {"+1/TYPE=VASP:R1:R2", "R2", true, true, "+1"},
      {"+1/TYPE=VASP:RB", "R", false, true, "+1"},  // a prefix is not the route
      {"+1/TYPE=VASP:R", "RB", false, true, "+1"},
      {"+1/TYPE=VASP:", "R", false, true, "+1"},
      {"+1/TYPE=PLMN", "R1", false, false, "+1"},
      {"a@b.example", "R1", false, false, "a@b.example"},
  };
  for (const Case& c : cases) {
    std::string address;
    bool has_list = false;
    EXPECT_EQ(RecipientNamesRoute(c.value, c.route, address, has_list), c.mine) << c.value << " " << c.route;
    EXPECT_EQ(has_list, c.has_list) << c.value;
    EXPECT_EQ(address, c.address) << c.value;
  }
  EXPECT_EQ(VaspQueueSidecarPath("/q/B1/A.MMS"), "/q/B1/A.INI");
  EXPECT_EQ(VaspQueueSidecarPath("/q/b.1/A"), "/q/b.1/A.INI");
}

}  // namespace
}  // namespace relay
