// Route choice on tables of cases.
#include "gateway/routing/route_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/core/connection_tables.h"
#include "gateway/message/connection_status.h"
#include "gateway/message/queue_test_env.h"
#include "gateway/routing/wildcard_match.h"

namespace gw {
namespace {

using test::QueueTest;

// Two connections shared by most tests; as section names they go through FormatLinkName in
// Configure.
constexpr const char* kA = "SMPP - a:1";
constexpr const char* kB = "SMPP - b:1";

// The table pins down WildcardMatch: the whole text must match ("44*" fails on "3344"), '?' takes
// exactly one character, '*' also matches nothing, letters compare without case, and "*ab" does
// not match "abab".
TEST(WildcardMatch, WholeTextNoBacktracking) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"44*", "447700", true},  {"44*", "4", false},      {"44*", "3344", false},
      {"4477??", "447712", true}, {"4477??", "4477123", false}, {"*", "", true},
      {"*00", "4400", true},    {"*ab", "abab", false},   {"*B*", "abc", true},
      {"WAP", "wap", true},     {"WAP", "", false},       {"+44*", "+447", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

class RouteChoiceTest : public QueueTest {
 protected:
  struct Key {
    const char* section;
    const char* key;
    const char* value;
  };
  // Configures the connections (Modem<n> in order) and keys, then builds
  // the start-up tables as main does.
  void Configure(std::vector<const char*> connections, std::vector<Key> keys) {
    for (size_t i = 0; i < connections.size(); ++i) {
      SetOrvik("ORVIK", "Modem" + std::to_string(i + 1), connections[i]);
    }
    for (const Key& k : keys) SetOrvik(FormatLinkName(k.section), k.key, k.value);
    BuildStartupTables();
  }
  // Defaults: no sender, no service type, user "alice", a text message; none_takes_it is not asked
  // for.
  bool Takes(const char* connection, const char* recipient, const char* sender = "",
             const char* service_type = "", const char* user = "alice", bool binary = false) {
    return IsRouteForConnection(user, sender, recipient, binary, service_type, connection);
  }
};

// For 447712 B's "4477*" (5 characters) beats A's "44*" (3); 441234 fits only A; 331234 fits
// neither, so both take it as default routes.
TEST_F(RouteChoiceTest, TheLongestPrefixWinsAndUnclaimedNumbersGoAnywhere) {
  Configure({kA, kB}, {{kA, "Route1", "44*"}, {kB, "Route1", "4477*"}});
  struct Case {
    const char* recipient;
    bool a, b;
  } cases[] = {{"447712", false, true}, {"441234", true, false}, {"331234", true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(Takes(kA, c.recipient), c.a) << c.recipient;
    EXPECT_EQ(Takes(kB, c.recipient), c.b) << c.recipient;
  }
}

// Each connection wins the tie when it asks, so both would send 4412.
TEST_F(RouteChoiceTest, EqualRoutesEachWinTheirOwnTie) {
  Configure({kA, kB}, {{kA, "Route1", "44*"}, {kB, "Route1", "44*"}});
  EXPECT_TRUE(Takes(kA, "4412"));
  EXPECT_TRUE(Takes(kB, "4412"));
}

// A's "!447*" blocks 4471 outright. Without a service type B's WAP route never matches, so A's
// "4481*" wins 4481; for WAP, B holds the strongest service-type route, A refuses at step 3, and
// A's number route does not count for B, so B takes it as a default.
TEST_F(RouteChoiceTest, ExclusionsAndServiceTypes) {
  Configure({kA, kB}, {{kA, "Route1", "!447*"},
                       {kB, "Route1", "service_type=WAP"},
                       {kA, "Route2", "4481*"}});
  EXPECT_FALSE(Takes(kA, "4471"));
  EXPECT_TRUE(Takes(kA, "4481"));
  // B takes only WAP, and WAP goes to B even against A's longer number route.
  EXPECT_FALSE(Takes(kB, "4481"));
  EXPECT_TRUE(Takes(kB, "4481234", "", "WAP"));
  EXPECT_FALSE(Takes(kA, "4481234", "", "WAP"));
  EXPECT_TRUE(Takes(kA, "4481234", "", "OTHER"));
  // B's only service-type route does not match OTHER, so B's routes block the message.
  EXPECT_TRUE(CheckBlockedRoute(kB, "4481", "OTHER"));
  EXPECT_TRUE(IsBestServiceTypeRoute(kB, "wap"));
  EXPECT_TRUE(HasOtherServiceTypeRoute(kA, "WAP"));
}

// The PhoneNumber value lists the senders preferred on A, here 12345 and 999.
TEST_F(RouteChoiceTest, PreferredSenders) {
  Configure({kA, kB}, {{kA, "PhoneNumber", "12345, 999"},
                       {kA, "Route1", "!33*"},
                       {kB, "Route1", "44*"}});
  EXPECT_TRUE(IsPreferredSenderRoute("999", kA));
  // A sender preferred on A: A takes it, B refuses it, even on B's route.
  EXPECT_TRUE(Takes(kA, "4412", "12345"));
  EXPECT_FALSE(Takes(kB, "4412", "12345"));
  EXPECT_TRUE(Takes(kB, "4412", "555"));
  // A's own exclusion still holds for its preferred sender; the message is
  // then left to the others rather than to nobody.
  EXPECT_FALSE(Takes(kA, "3312", "12345"));
  // B is not preferred for 12345, but A blocks 3312 and so does not keep it from B, which takes it
  // as a default route.
  EXPECT_TRUE(Takes(kB, "3312", "12345"));
}

// Both connections prefer sender 777, so their own routes decide: B's "4477*" wins 447700, and
// 441100 fits only A's "44*".
TEST_F(RouteChoiceTest, PreferredRoutesAmongPreferredConnections) {
  Configure({kA, kB}, {{kA, "PhoneNumber", "777"},
                       {kB, "PhoneNumber", "777"},
                       {kA, "Route1", "44*"},
                       {kB, "Route1", "4477*"}});
  EXPECT_TRUE(Takes(kB, "447700", "777"));
  EXPECT_FALSE(Takes(kA, "447700", "777"));
  EXPECT_TRUE(Takes(kA, "441100", "777"));
}

// With every connection on RoutePrefOnly and no route for 3312, each refuses and reports that none
// takes it; a match on A's "44*" leaves the flag false.
TEST_F(RouteChoiceTest, RoutePrefOnlyAndTheNoneFlag) {
  Configure({kA, kB}, {{kA, "RoutePrefOnly", "Yes"},
                       {kB, "RoutePrefOnly", "Yes"},
                       {kA, "Route1", "44*"}});
  bool none = false;
  EXPECT_TRUE(IsRouteForConnection("u", "", "4412", false, "", kA, &none));
  EXPECT_FALSE(none);
  EXPECT_FALSE(IsRouteForConnection("u", "", "3312", false, "", kA, &none));
  EXPECT_TRUE(none);
  EXPECT_FALSE(IsRouteForConnection("u", "", "3312", false, "", kB, &none));
  EXPECT_TRUE(none);
  // A third connection without RoutePrefOnly would take it.
  Configure({kA, kB, "SMPP - c:1"}, {});
  EXPECT_FALSE(IsRouteForConnection("u", "", "3312", false, "", kA, &none));
  EXPECT_FALSE(none);
}

// Matching is without case: "Bob" admits "bob", and "binary" acts as Binary, so B refuses text and
// takes binary.
TEST_F(RouteChoiceTest, UsersAndMessageTypes) {
  Configure({kA, kB}, {{kA, "AllowedUserOnly", "Yes"},
                       {kA, "AllowedUser1", "localsystem"},
                       {kA, "AllowedUser2", "Bob"},
                       {kB, "BinaryOrTextOnly", "binary"}});
  EXPECT_TRUE(IsAllowedUser("localsystem-quib", kA));
  EXPECT_TRUE(IsAllowedUser("bob", kA));
  EXPECT_FALSE(IsAllowedUser("alice", kA));
  EXPECT_FALSE(Takes(kA, "1", "", "", "alice"));
  EXPECT_TRUE(Takes(kA, "1", "", "", "localsystem-quib"));
  EXPECT_FALSE(Takes(kB, "1", "", "", "alice", false));
  EXPECT_TRUE(Takes(kB, "1", "", "", "alice", true));
}

// Each decision looks at ORVIK.INI as it is then: a key changed between two
// messages decides the next one, with no restart.
TEST_F(RouteChoiceTest, KeyChangesDecideTheNextMessage) {
  Configure({kA, kB}, {{kB, "Route1", "44*"}});
  EXPECT_TRUE(Takes(kA, "3312"));
  EXPECT_FALSE(Takes(kA, "4412"));
  // B now refuses text, so its "44*" no longer counts and A takes 4412 as a default.
  SetOrvik(FormatLinkName(kB), "BinaryOrTextOnly", "Binary");
  EXPECT_TRUE(Takes(kA, "4412"));
  SetOrvik(FormatLinkName(kA), "RoutePrefOnly", "Yes");
  EXPECT_FALSE(Takes(kA, "3312"));
  SetOrvik(FormatLinkName(kA), "RoutePrefOnly", "No");
  SetOrvik(FormatLinkName(kA), "AllowedUserOnly", "Yes");
  SetOrvik(FormatLinkName(kA), "AllowedUser1", "bob");
  EXPECT_FALSE(Takes(kA, "3312", "", "", "alice"));
  EXPECT_TRUE(Takes(kA, "3312", "", "", "bob"));
  // With the SDK link enabled and 3312 listed in [SDKLink], A refuses 3312 even for an allowed
  // user.
  ChangeSettings([](GlobalSettings& s) { s.SDKLinkEnabled = true; });
  SetOrvik("SDKLink", "3312", "127.0.0.1:9");
  EXPECT_FALSE(Takes(kA, "3312", "", "", "bob"));
}

// [SDKLink] is written before Configure; the virtual connection needs no Modem<n> entry.
TEST_F(RouteChoiceTest, TheSdkLinkTakesOnlyItsOwnRecipients) {
  SetOrvik("SDKLink", "447700", "1");
  Configure({kA}, {});
  const char* sdk = "SDKLink - Virtual";
  // Started only for inbound routing: still never a default route.
  EXPECT_TRUE(Takes(sdk, "447700"));
  EXPECT_FALSE(Takes(sdk, "3312"));
  EXPECT_TRUE(Takes(kA, "447700"));
  ChangeSettings([](GlobalSettings& s) { s.SDKLinkEnabled = true; });
  EXPECT_TRUE(Takes(sdk, "447700"));
  EXPECT_FALSE(Takes(sdk, "3312"));
  EXPECT_FALSE(Takes(kA, "447700"));
  EXPECT_TRUE(Takes(kA, "3312"));
}

// A is the primary under its own name and under RouteName "Mobiles"; B and COM3 back them up. A
// non-empty error status file for A activates both backups, and an empty one idles them again.
TEST_F(RouteChoiceTest, BackupsAndSmscRouteNames) {
  Configure({kA, kB, "COM3"}, {{kA, "RouteName", "Mobiles"},
                               {kB, "BackupForRoute", "SMPP - a:1"},
                               {"COM3", "BackupForRoute", "Mobiles"}});
  EXPECT_TRUE(IsConnectionDefined("smpp - a:1"));
  EXPECT_TRUE(IsConnectionDefined("Modem - COM3"));
  // A route name is not a connection name.
  EXPECT_FALSE(IsConnectionDefined("Mobiles"));
  EXPECT_FALSE(IsBackupRouteActive(kA));
  EXPECT_FALSE(IsBackupRouteActive("Mobiles"));
  EXPECT_FALSE(IsBackupRouteActive("nothing"));
  WriteErrorStatusFile(kA, "Connect failed");
  EXPECT_TRUE(IsBackupRouteActive(kA));
  EXPECT_TRUE(IsBackupRouteActive("Mobiles"));
  WriteErrorStatusFile(kA, "");
  EXPECT_FALSE(IsBackupRouteActive(kA));

  struct Case {
    const char* route;
    SmscRouteMatch match;
  } cases[] = {{"", SmscRouteMatch::None},
               {"smpp - b:1", SmscRouteMatch::Ours},
               {"SMPP - a:1", SmscRouteMatch::Other},
               {"mobiles", SmscRouteMatch::Other},
               {"COM3", SmscRouteMatch::Other},
               {"SDKLink - Virtual", SmscRouteMatch::Other},
               {"Nowhere", SmscRouteMatch::Unknown}};
  for (const Case& c : cases) {
    // Only B's own name is passed, so A, A's route name, COM3 and the SDK link all count as other
    // known routes.
    EXPECT_EQ(CheckSmscRoute(c.route, {kB, "", "", ""}), c.match) << c.route;
  }
}

TEST_F(RouteChoiceTest, RouteQueuesBelongToTheirConnection) {
  // The queue name holds the file-safe form of "SMPP - host:2775".
  const char* dir = "RT_-_SMPP - host-2775_-_";
  EXPECT_FALSE(IsOtherRouteQueue(dir, "", "SMPP - other:1", "", ""));  // off
  ChangeSettings([](GlobalSettings& s) { s.UseRouteQueues = true; });
  EXPECT_FALSE(IsOtherRouteQueue(dir, "", "SMPP - host:2775", "", ""));
  EXPECT_TRUE(IsOtherRouteQueue(dir, "", "SMPP - other:1", "", ""));
  // A backup owns its primary's queue through primary_name.
  EXPECT_FALSE(IsOtherRouteQueue(dir, "", "SMPP - backup:1", "SMPP - host:2775", ""));
  EXPECT_FALSE(IsOtherRouteQueue("RT_-_mobiles_-_", "Mobiles", "SMPP - x:1", "", ""));
  EXPECT_FALSE(IsOtherRouteQueue("alice", "", "SMPP - x:1", "", ""));
  EXPECT_FALSE(IsOtherRouteQueue("RT_-__-_", "", "SMPP - x:1", "", ""));
  EXPECT_EQ(MakeSafeFileName("a:b/c\\d"), "a-b-c-d");
}

}  // namespace
}  // namespace gw
