// The relay's allow-lists and NormaliseIpPattern on tables of cases.
#include "relay/net/allow_lists.h"

#include <gtest/gtest.h>

#include <string>

#include "relay/core/settings.h"

namespace relay {
namespace {

TEST(AllowLists, ListRuleOnTheTable) {
  struct Case {
    const char* list;  // as the settings hold it (NormaliseAddressList)
    const char* client;
    bool allowed;
  };
  const Case cases[] = {
      {"192.168.*.*;10.0.0.1", "192.168.3.4", true},
      {"192.168.*.*;10.0.0.1", "10.0.0.1", true},
      {"192.168.*.*;10.0.0.1", "10.0.0.2", false},
      {"", "203.0.113.9", true},  // an empty list allows every client
      // "10.*" is 10.*.0.0: only 10.x.0.0 (fails closed).
      {"10.*", "10.7.0.0", true},
      {"10.*", "10.7.0.1", false},
      // Lists as written in the INI, normalised by the settings.
      {",10.0.0.1", "10.0.0.2", false},
      {"10.0.0.1,,10.0.0.2", "10.0.0.2", true},
      {" 10.0.0.1 ; 10.0.0.2", "10.0.0.2", true},
      {"garbage", "10.0.0.1", false},  // nothing parsable admits nobody
      {"garbage,10.0.0.1", "10.0.0.1", true},
  };
  for (const Case& c : cases) {
    const std::string list = NormaliseAddressList(c.list);
    EXPECT_EQ(IsAddressInAllowList(c.client, list), c.allowed) << c.list << " / " << c.client;
  }
}

TEST(AllowLists, EachListGuardsItsOwnPort) {
  RelaySettings settings;
  settings.AdminIPAddressList = "127.0.0.1";
  settings.SMTPIPAddressList = "10.*.*.*";
  settings.QUIBIPRestrict = "";
  SetRelaySettings(settings);
  EXPECT_TRUE(IsAdminIPAddressAllowed("127.0.0.1"));
  EXPECT_FALSE(IsAdminIPAddressAllowed("10.1.2.3"));
  EXPECT_TRUE(IsSMTPIPAddressAllowed("10.1.2.3"));
  EXPECT_FALSE(IsSMTPIPAddressAllowed("127.0.0.1"));
  EXPECT_TRUE(IsClientIPAddressAllowed("198.51.100.1"));
  SetRelaySettings(RelaySettings());
}

TEST(AllowLists, NormaliseIpPattern) {
  struct Case {
    const char* text;
    bool normalised;
    const char* after;
  };
  const Case cases[] = {
      {"  10.1.*.5:8080  ", true, "10.1.*.5:8080"},
      {"10.1.*.5", true, "10.1.*.5"},
      {"10.*", true, "10.*.0.0"},
      {"10.256.3.4:0", true, "10.*.3.4"},
      {"*.1.2.3", true, "*.1.2.3"},
      {"mms.example.com:80", false, "mms.example.com:80"},  // a host name stays
      {"10.257.1.1", false, "10.257.1.1"},
      {"1.2.3.4.5", false, "1.2.3.4.5"},
      {"0.1.2.3", false, "0.1.2.3"},  // a first part of 0 stays
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(NormaliseIpPattern(text), c.normalised) << c.text;
    EXPECT_EQ(text, c.after) << c.text;
  }
}

}  // namespace
}  // namespace relay
