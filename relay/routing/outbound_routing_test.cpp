// Outbound MMS routing: the table's cases, the routing callback's answers
// (tools/accounting_server.py), local users and the recipient lines.
#include "relay/routing/outbound_routing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "relay/accounts/accounting_server_test.h"
#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/settings.h"
#include "relay/routing/preferred_senders.h"
#include "relay/routing/user_count.h"

namespace relay {
namespace {

class RoutingTest : public test::AccountingServerTest {
 protected:
  void SetUp() override {
    AccountingServerTest::SetUp();
    SetRelaySettings(RelaySettings());
    FreeRoutingCaches();
    FreePreferredSenderTable();
  }
  void Table(const char* route, const char* patterns) {
    pradlo::IniWriteString(dir_ + "QUIB.INI", "Outbound MMS Routing", route, patterns);
    FreeRoutingCaches();
  }
  void Protocol(const std::string& route, const char* protocol) {
    pradlo::IniWriteString(GetVaspConfigDir() + "VASPOUT/" + route + "/VASP.INI", "VASP",
                           "Protocol", protocol);
  }
  std::string Routed(std::string recipient, std::string sender = "+4477001") {
    MMSRoutingCallback(sender, recipient, {}, {}, 43);
    return recipient;
  }
};

TEST_F(RoutingTest, TableLongestPatternWinsAndTiesJoin) {
  Table("A", "+44*");
  Table("B", "+447*");
  Table("C", "+4?*, x@y.test");
  std::string route;
  EXPECT_TRUE(CheckOutboundRouting("", "+4477002/TYPE=PLMN", {}, true, true, route));  // +447* beats +44* and +4?*
  EXPECT_EQ(route, "B");
  EXPECT_TRUE(CheckOutboundRouting("", "+4488", {}, true, true, route));
  EXPECT_EQ(route, "A:C");
  EXPECT_TRUE(CheckOutboundRouting("", "+4488", {}, false, true, route));
  EXPECT_EQ(route, "A");
  EXPECT_TRUE(CheckOutboundRouting("", "+4488", "C", false, true, route));
  EXPECT_EQ(route, "C");
  // A route worker of A asking about a recipient that is B's.
  EXPECT_FALSE(CheckOutboundRouting("", "+4477002", "A", false, true, route));
  EXPECT_EQ(route, "B");
  // E-mail recipients match only "@" patterns and get no default.
  EXPECT_TRUE(CheckOutboundRouting("", "Bob <x@y.test>", {}, true, true, route));
  EXPECT_EQ(route, "C");
  RelaySettings s;
  s.DefaultOutboundRoute = "D";
  SetRelaySettings(s);
  EXPECT_FALSE(CheckOutboundRouting("", "z@y.test", {}, true, true, route));
  EXPECT_TRUE(CheckOutboundRouting("", "+33", {}, true, true, route));
  EXPECT_EQ(route, "D");
  EXPECT_FALSE(CheckOutboundRouting("", "+33", {}, true, false, route));
}

TEST_F(RoutingTest, PreferredSenderKeepsItsRoute) {
  Table("A", "+44*");
  Table("B", "+447*");
  pradlo::IniWriteString(GetVaspConfigDir() + "VASPOUT/A/VASP.INI", "VASP", "SenderAddress",
                         "+4400");
  BuildPreferredSenderTable(GetVaspConfigDir());
  std::string route;
  EXPECT_TRUE(CheckOutboundRouting("+4400", "+4477002", {}, true, true, route));
  EXPECT_EQ(route, "A");
  EXPECT_TRUE(CheckOutboundRouting("+4401", "+4477002", {}, true, true, route));
  EXPECT_EQ(route, "B");
}

TEST_F(RoutingTest, SuffixesOfTheCallback) {
  RelaySettings s;
  s.MMSRoutingURL = Base() + "/route";
  SetRelaySettings(s);
  Protocol("smsr", "SMS");
  Protocol("acme", "MM7");
  Answers(R"([["4477010", "Route=acme"], ["4477011", "Route= BlockMessage\r\n"],
              ["4477012", "Route=Direct"], ["4477013", "Route=smsr"],
              ["4477014", "no route here"]])");
  EXPECT_EQ(Routed("+4477010"), "+4477010/TYPE=VASP:acme");
  EXPECT_EQ(LastTarget(), "/route?Type=MMSRouteCheck&From=%2B4477001&To=%2B4477010&Size=43");
  EXPECT_EQ(Routed("+4477011"), "+4477011/TYPE=DENY");
  EXPECT_EQ(Routed("+4477012/TYPE=PLMN"), "+4477012/TYPE=PLMN");
  EXPECT_EQ(Routed("+4477013"), "+4477013/TYPE=SMS::smsr");
  EXPECT_EQ(Routed("+4477014"), "+4477014");
  // E-mail and system users are left alone, unasked.
  const size_t asked = Targets().size();
  EXPECT_EQ(Routed("bob@x.test"), "bob@x.test");
  EXPECT_EQ(Routed("system-user"), "system-user");
  EXPECT_EQ(Targets().size(), asked);
  // A sender's own routing is kept unless the answer refuses the number.
  EXPECT_EQ(Routed("+4477010/TYPE=WAPP"), "+4477010/TYPE=WAPP");
  EXPECT_EQ(Routed("+4477011/TYPE=VASP:acme"), "+4477011/TYPE=DENY");
  EXPECT_EQ(Routed("+4477014/TYPE=VASP:acme"), "+4477014/TYPE=VASP:acme");

  // A provider's submission names its account.
  std::string r = "+4477010";
  MMSRoutingCallback("VASP:shop", r, "+4400/TYPE=PLMN", {}, 0);
  EXPECT_EQ(LastTarget(), "/route?Type=MMSRouteCheck&From=%2B4400&VASPIN=shop&To=%2B4477010");
}

TEST_F(RoutingTest, LocalUsersAndRecipientLines) {
  quibdll::MmsUserRecord user;
  user.SetPhoneNumber("+4477002");
  ASSERT_TRUE(quibdll::QuibAddUser(user));
  RefreshMmsUserCount();
  Table("acme", "+4478*");
  Protocol("acme", "MM7");
  std::vector<std::string> lines = {"TO: +4477002", "CC: +447800000001", "D-TO: +4478000",
                                    "BCC:  +4479", "bob@x.test", ""};
  EXPECT_TRUE(RouteRecipientLines("+4477001", lines, {}, {}, 43));
  EXPECT_EQ(lines, (std::vector<std::string>{"TO: +4477002/TYPE=PLMN",
                                             "CC: +447800000001/TYPE=VASP:acme", "D-TO: +4478000",
                                             "BCC:  +4479/TYPE=PLMN", "bob@x.test", ""}));
  RelaySettings s;
  s.DisableMMSDirectDelivery = true;
  SetRelaySettings(s);
  EXPECT_EQ(FindLocalUserByAddress("+4477002/TYPE=PLMN"), quibdll::Lookup::kNotFound);
  SetRelaySettings(RelaySettings());
  EXPECT_EQ(FindLocalUserByAddress("+4477002/TYPE=PLMN"), quibdll::Lookup::kFound);
  EXPECT_EQ(FindLocalUserByAddress("+4477003"), quibdll::Lookup::kNotFound);
}

// A number the table blocks stays blocked whatever suffix its sender wrote;
// any other keeps the sender's choice.
TEST_F(RoutingTest, ASendersOwnRouteNeverPassesABlock) {
  Table("acme", "+4478*");
  Table("block", "+4479*");
  Protocol("acme", "MM7");
  Protocol("block", "BlockMessage");
  for (const char* suffix : {"/TYPE=VASP:acme", "/TYPE=WAPP", "/TYPE=SMSP", "/TYPE=SMS::acme"}) {
    EXPECT_EQ(Routed(std::string("+447900000001") + suffix), "+447900000001/TYPE=DENY") << suffix;
    EXPECT_EQ(Routed(std::string("+447800000001") + suffix), std::string("+447800000001") + suffix);
    EXPECT_EQ(Routed(std::string("+447700000001") + suffix), std::string("+447700000001") + suffix);
  }
  std::vector<std::string> lines = {"TO: +447900000001/TYPE=VASP:acme", "CC: +447800000001/TYPE=WAPP"};
  EXPECT_TRUE(RouteRecipientLines("+4477001", lines, {}, {}, 43));
  EXPECT_EQ(lines, (std::vector<std::string>{"TO: +447900000001/TYPE=DENY", "CC: +447800000001/TYPE=WAPP"}));
}

// A user store that cannot be read routes nothing: the recipient may be a
// local user, and the default route would take the message from it. Once
// the store reads again its users are local at once: the failed count of
// the outage is not kept until the next refresh.
TEST_F(RoutingTest, AStoreThatFailsRoutesNothingAndItsFailureIsNotKept) {
  RelaySettings s;
  s.DefaultOutboundRoute = "peer";
  SetRelaySettings(s);
  Protocol("peer", "MM7");
  Table("block", "+4479*");
  Protocol("block", "BlockMessage");
  test::BreakUserStore(dir_);
  RefreshMmsUserCount();  // the per-minute refresh meets the outage

  EXPECT_EQ(FindLocalUserByAddress("+4477002"), quibdll::Lookup::kFailed);
  std::string recipient = "+4477002";
  EXPECT_FALSE(MMSRoutingCallback("+4477001", recipient, {}, {}, 43));
  EXPECT_EQ(recipient, "+4477002");
  std::vector<std::string> lines = {"TO: +4477002", "CC: +4477003"};
  EXPECT_FALSE(RouteRecipientLines("+4477001", lines, {}, {}, 43));
  for (const std::string& line : lines) EXPECT_EQ(line.find("VASP:peer"), std::string::npos) << line;
  // Explicit routes, e-mail and system users need no user store.
  for (const char* fixed : {"+4477002/TYPE=WAPP", "bob@x.test", "system-user"}) {
    recipient = fixed;
    EXPECT_TRUE(MMSRoutingCallback("+4477001", recipient, {}, {}, 43)) << fixed;
    EXPECT_EQ(recipient, fixed);
  }
  // But a blocked number may be a local user, which only the store can
  // tell: its sender's own route is neither kept nor refused now.
  recipient = "+447900000001/TYPE=VASP:peer";
  EXPECT_FALSE(MMSRoutingCallback("+4477001", recipient, {}, {}, 43));
  EXPECT_EQ(recipient, "+447900000001/TYPE=VASP:peer");

  test::MendUserStore(dir_);
  quibdll::MmsUserRecord user;
  user.SetPhoneNumber("+4477002");
  ASSERT_TRUE(quibdll::QuibAddUser(user));
  lines = {"TO: +4477002", "CC: +4477003"};
  EXPECT_TRUE(RouteRecipientLines("+4477001", lines, {}, {}, 43));
  EXPECT_EQ(lines, (std::vector<std::string>{"TO: +4477002/TYPE=PLMN", "CC: +4477003/TYPE=VASP:peer"}));
}

TEST_F(RoutingTest, TableEditIsSeenWithinSixteenSeconds) {
  Table("A", "+44*");
  const auto loaded = std::chrono::steady_clock::now();
  std::string route;
  ASSERT_TRUE(CheckOutboundRouting("", "+4477002", {}, false, true, route));
  ASSERT_EQ(route, "A");
  // The operator's edit, with nobody freeing the caches.
  pradlo::IniWriteString(dir_ + "QUIB.INI", "Outbound MMS Routing", "A", "+33*");
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() - loaded < std::chrono::seconds(25)) {
    seen = !CheckOutboundRouting("", "+4477002", {}, false, true, route) || route != "A";
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(seen);
  // The table is checked at most 16 s after its last load (whole seconds).
  EXPECT_LT(std::chrono::steady_clock::now() - loaded, std::chrono::milliseconds(17000));
}

TEST_F(RoutingTest, ProtocolLookUpSeesAnEditedFile) {
  Protocol("r", "MM7");
  const std::string path = GetVaspConfigDir() + "VASPOUT/r/VASP.INI";
  EXPECT_EQ(GetCachedProfileString("VASP", "Protocol", "", path), "MM7");
  Protocol("r", "SMS");
  EXPECT_EQ(GetCachedProfileString("VASP", "Protocol", "", path), "SMS");
}

}  // namespace
}  // namespace relay
