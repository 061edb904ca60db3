// Tests of local-account routing: the routing table's choice, the RECV.FLG
// accounts, the cached section and the pattern lists.
#include <gtest/gtest.h>

#include "gateway/inbound/inbound.h"
#include "gateway/inbound/inbound_routing.h"
#include "gateway/inbound/inbound_test_env.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// Tests local-account routing in three layers: ChooseInboundRoute is fed in-memory routing lines,
// WildcardListMatch is fed pattern lists, and FindInboundSMSRoute is run through the InboundTest
// fixture, which writes ORVIK.INI and RECV.FLG files under a fresh data directory. The cache test
// depends on the order of its calls. A look-up loads the section, and a change made within the
// check interval stays unseen. Only after ExpireInboundRoutingCheckForTest does a changed file
// count as one reload, and an unchanged file then counts none.
TEST(ChooseInboundRouteTest, PicksTheLongestMatchAndHonoursExclusionsAndServiceTypes) {
  struct Case {
    const char* what;
    Lines lines;
    const char* recipient;
    const char* service_type;
    const char* expected;
  };
  // Each case is one routing table, and expected is the account chosen, empty when none. In
  // "longer pattern wins", both 44* and 447* match 4471, and b's longer pattern is taken. In the
  // equal-length case, 4?* ties with 44*, and the earlier line a stays.
  const Case cases[] = {
      {"included", {{"alice", "44*,!447*"}}, "4412", "", "alice"},
      {"excluded number", {{"alice", "44*,!447*"}}, "4471", "", ""},
      {"longer pattern wins", {{"a", "44*"}, {"b", "447*"}}, "4471", "", "b"},
      {"equal length keeps the earlier line", {{"a", "44*"}, {"b", "4?*"}}, "4471", "", "a"},
      {"service type alone", {{"bob", "service_type=WAP"}}, "999", "wap", "bob"},
      {"later number line overrides service type", {{"bob", "service_type=WAP"}, {"c", "9*"}},
       "999", "WAP", "c"},
      {"service type discards earlier number choices", {{"a", "9*"}, {"bob", "service_type=WAP"}},
       "999", "WAP", "bob"},
      {"unmatched service type skips the line",
       {{"bob", "service_type=WAP,9*"}}, "999", "SMS", ""},
      {"excluded service type", {{"a", "9*,!service_type=X*"}}, "999", "XY", ""},
      {"no backtracking in the pattern", {{"a", "*45"}}, "1245345", "", ""},
      {"items are not trimmed", {{"a", "1*, 44*"}}, "4412", "", ""},
  };
  // c.what names the failing case, since every case shares this one assertion.
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseInboundRoute(c.lines, c.recipient, c.service_type), c.expected) << c.what;
  }
}

// A list matches when any comma-separated item matches. Spaces before an item are skipped here, so
// " 44*" still matches 4477, unlike the untrimmed items of a routing line. An empty list matches
// nothing.
TEST(WildcardListMatchTest, AnyPatternAfterLeadingSpaces) {
  EXPECT_TRUE(WildcardListMatch("12*, 44*", "4477"));
  EXPECT_TRUE(WildcardListMatch("1234", "1234"));
  EXPECT_FALSE(WildcardListMatch("12*,45", "4477"));
  EXPECT_FALSE(WildcardListMatch("", "4477"));
}

using FindInboundSMSRouteTest = test::InboundTest;

// A candidate account is accepted only when its directory holds RECV.FLG. "~smsin" in any case is
// accepted as the inbound directory. user comes back as given, and it is emptied on refusal.
TEST_F(FindInboundSMSRouteTest, CandidateAccountWithReceiveFlagOrTheInboundDirectory) {
  MakeReceivingAccount("carol");
  WriteFile(root() + "USERS/dave/x", "");  // an account without RECV.FLG
  std::string user;
  EXPECT_TRUE(FindInboundSMSRoute("1", "", "carol", user));
  EXPECT_EQ(user, "carol");
  EXPECT_TRUE(FindInboundSMSRoute("1", "", "~smsin", user));
  EXPECT_EQ(user, "~smsin");
  EXPECT_FALSE(FindInboundSMSRoute("1", "", "dave", user));
  EXPECT_EQ(user, "");
  // A name that is no account name never reaches the file system.
  WriteFile(root() + "USERS/RECV.FLG", "");
  // With USERS/RECV.FLG present, "carol/.." would resolve to a directory holding the flag, so its
  // refusal shows the name itself is rejected.
  EXPECT_FALSE(FindInboundSMSRoute("1", "", "..", user));
  EXPECT_FALSE(FindInboundSMSRoute("1", "", "carol/..", user));
}

TEST_F(FindInboundSMSRouteTest, TableLinesNamingNoAccountAreIgnored) {
  // The line's pattern 1* matches 123, so only the invalid account name makes the look-up fail.
  SetOrvik("Inbound SMS Routing", "..", "1*");
  std::string user;
  EXPECT_FALSE(FindInboundSMSRoute("123", "", "", user));
}

TEST_F(FindInboundSMSRouteTest, SectionIsReloadedOnlyAfterTheCheckIntervalAndAChange) {
  SetOrvik("Inbound SMS Routing", "alice", "44*");
  std::string user;
  ASSERT_TRUE(FindInboundSMSRoute("4412", "", "", user));
  EXPECT_EQ(user, "alice");
  // The counter is compared with its value after the first look-up, because the fixture never
  // resets it.
  unsigned reloads = InboundRoutingReloadsForTest();

  // Within the interval the cached copy is used even though the file changed.
  ASSERT_TRUE(pradlo::IniWriteString(root() + "ORVIK.INI", "Inbound SMS Routing", "alice", "55*"));
  // This still succeeds because the cached 44* line answers; the check interval has not passed.
  EXPECT_TRUE(FindInboundSMSRoute("4412", "", "", user));

  // Once due, the changed file is read again.
  ExpireInboundRoutingCheckForTest();
  EXPECT_FALSE(FindInboundSMSRoute("4412", "", "", user));
  EXPECT_TRUE(FindInboundSMSRoute("5512", "", "", user));
  // The changed file replaced the cache exactly once: 4412 no longer matches, and 5512 does.
  EXPECT_EQ(InboundRoutingReloadsForTest(), reloads + 1);

  // An unchanged file is not read again.
  ExpireInboundRoutingCheckForTest();
  EXPECT_TRUE(FindInboundSMSRoute("5512", "", "", user));
  EXPECT_EQ(InboundRoutingReloadsForTest(), reloads + 1);
}

}  // namespace
}  // namespace gw
