// The UCP/CIMD2 link's settings and reload, the extra parameters of a
// submit, the pass yield and the final-failure rule.
#include "gateway/links/ucp_cimd_link.h"

#include <gtest/gtest.h>

#include <string>

#include "gateway/core/connection_tables.h"
#include "gateway/message/queue_test_env.h"

namespace gw {
namespace {

// The link name the tests use; its settings section is FormatLinkName of it, the same section the
// settings code reads.
constexpr char kConnection[] = "UCP - 127.0.0.1:5000";

class UcpCimdLinkTest : public test::QueueTest {
 protected:
  // Writes one key into the link's section. Writing "" puts the key back to its unset state, so
  // the next read gives the default again.
  void Set(const std::string& key, const std::string& value) {
    SetOrvik(FormatLinkName(kConnection), key, value);
  }
};

// Only what the link asks of the engine here: the reject list.
class RejectAllEngine final : public UcpCimdEngine {
 public:
  const char* Word() const override { return "UCP"; }
  const char* MissingText() const override { return ""; }
  const char* ReloadTag() const override { return "CheckReloadUcpSet"; }
  const char* ReceiveTag() const override { return ""; }
  const char* ReceiveConnectionTag() const override { return ""; }
  bool Loaded() const override { return true; }
  uint32_t Connect(plat::Socket, const char*, const char*, uint32_t) const override { return 0; }
  uint32_t Bind(plat::Socket, const char*, const char*, const char*) const override { return 0; }
  uint32_t Submit(plat::Socket, const char*, const char*, const char*, uint32_t, uint32_t,
                  const char*, const char*, uint32_t, int, const char*,
                  std::string&) const override {
    return 0;
  }
  uint32_t EnquireLink(plat::Socket, const char*, const char*) const override { return 0; }
  bool CheckLink(plat::Socket, const char*) const override { return true; }
  uint32_t Yield(plat::Socket, const char*, uint32_t) const override { return 0; }
  std::string ErrorText(uint32_t) const override { return {}; }
  // Every code counts as a reject here, so any code IsFinalUcpCimdFailure still treats as
  // retryable is kept out by its own rule, not by the list.
  bool IsRejectCode(uint32_t) const override { return true; }
  void RegisterReceiveCallbacks() const override {}
};

// With nothing set, SenderAddressOverride reads as on, because an empty key counts as on.
// KeepAlive, ReceivePort and Receive stay at zero or off.
TEST_F(UcpCimdLinkTest, DefaultsHaveNoKeepAliveAndAllowTheMessagesSender) {
  UcpCimdLinkSettings s;
  LoadUcpCimdSettings(kConnection, s);
  EXPECT_EQ(s.KeepAliveMs, 0u);
  EXPECT_TRUE(s.SenderAddressOverride);
  EXPECT_EQ(s.ReceivePort, 0);
  EXPECT_FALSE(s.Receive);
}

// For each key, the first reload check reports whether the change needs a reconnection. The second
// check is always false because the first moved the fresh values into s. Index -1 skips the
// Modem<index> comparison.
TEST_F(UcpCimdLinkTest, OnlyConnectionKeysAskForAReconnection) {
  struct Case {
    const char* key;
    const char* value;
    bool reconnect;
  };
  const Case cases[] = {
      {"UserName", "acct", true},  {"Password", "pw", true},      {"Receive", "Yes", true},
      {"BindIP", "127.0.0.1", true}, {"LocalPort", "7001", true}, {"ReceivePort", "7002", true},
      {"KeepAlive", "30", false},  {"RouteName", "R1", false},
      {"SenderAddress", "GW,Other", false},  {"DisableDeliveryReceipt", "Yes", false},
  };
  for (const Case& c : cases) {
    UcpCimdLinkSettings s;
    LoadUcpCimdSettings(kConnection, s);
    Set(c.key, c.value);
    EXPECT_EQ(CheckReloadUcpCimdSet("CheckReloadUcpSet", -1, kConnection, s), c.reconnect)
        << c.key;
    EXPECT_FALSE(CheckReloadUcpCimdSet("CheckReloadUcpSet", -1, kConnection, s)) << c.key;
    // Clears the key so the next case starts from the defaults.
    Set(c.key, "");
  }
  // The user name is compared without regard to case.
  Set("UserName", "acct");
  UcpCimdLinkSettings s;
  LoadUcpCimdSettings(kConnection, s);
  Set("UserName", "ACCT");
  EXPECT_FALSE(CheckReloadUcpCimdSet("CheckReloadUcpSet", -1, kConnection, s));
  // No reconnection, yet s still takes the new spelling, because the reload check always keeps the
  // freshly read settings.
  EXPECT_EQ(s.UserName, "ACCT");
}

// SenderAddress "GW,Other" makes "GW" the default. An empty sender gets "GW". "Mine" passes while
// the override is on. With the override off, "Mine" is not in the list and falls back to "GW", but
// "Other" is in the list and passes.
TEST_F(UcpCimdLinkTest, SenderChoice) {
  Set("SenderAddress", "GW,Other");
  UcpCimdLinkSettings s;
  LoadUcpCimdSettings(kConnection, s);
  SmsMessage m;
  EXPECT_EQ(ChooseUcpCimdSender(m, s), "GW");
  m.Sender = "Mine";
  EXPECT_EQ(ChooseUcpCimdSender(m, s), "Mine");
  s.SenderAddressOverride = false;
  EXPECT_EQ(ChooseUcpCimdSender(m, s), "GW");
  m.Sender = "Other";
  EXPECT_EQ(ChooseUcpCimdSender(m, s), "Other");
}

// "ABC123.REQ" loses its extension, giving "OurMsgId=ABC123". With a 740-character user,
// "BillingInfo=B1; LocalUser=" plus the user is 766 characters; adding "; " and the 15-character
// id gives 783, over 749. So the billing and user items are dropped and only the id is left.
TEST(UcpCimdExtraParameters, CarryTheQueueIdWhateverTheRest) {
  SmsMessage m;
  EXPECT_EQ(UcpCimdExtraParameters(m, "ABC123.REQ"), "OurMsgId=ABC123");
  m.BillingInfo = "B1";
  m.SubmitUser = "joe";
  EXPECT_EQ(UcpCimdExtraParameters(m, "ABC123.REQ"),
            "BillingInfo=B1; LocalUser=joe; OurMsgId=ABC123");
  // Too long for the engines' 749 characters: the id still goes whole.
  m.SubmitUser = std::string(740, 'u');
  std::string extra = UcpCimdExtraParameters(m, "ABC123.REQ");
  EXPECT_LE(extra.size(), 749u);
  EXPECT_EQ(extra, "OurMsgId=ABC123");
}

TEST(UcpCimdPassYield, SkippedFilesAndKeepAlive) {
  // With the last two arguments 0, the first argument alone moves the yield: 1, 3 and 5 s for 0,
  // 30000 and 80000. With 30000 and 27500 as the last two it falls to 2, and with 31000 to 0.
  EXPECT_EQ(UcpCimdPassYieldSeconds(0, 0, 0), 1u);
  EXPECT_EQ(UcpCimdPassYieldSeconds(30000, 0, 0), 3u);
  EXPECT_EQ(UcpCimdPassYieldSeconds(80000, 0, 0), 5u);
  EXPECT_EQ(UcpCimdPassYieldSeconds(80000, 30000, 27500), 2u);
  EXPECT_EQ(UcpCimdPassYieldSeconds(80000, 30000, 31000), 0u);
}

TEST(UcpCimdFinalFailure, TheEnginesOwnCodesAlwaysRetry) {
  RejectAllEngine engine;  // a reject list of "All"
  // An ordinary code such as 7 is final under an all-codes reject list. The engine's two own codes
  // stay retryable unless the third argument is true.
  EXPECT_TRUE(IsFinalUcpCimdFailure(engine, 7, false));
  EXPECT_FALSE(IsFinalUcpCimdFailure(engine, 0xFFFF0001u, false));  // link lost
  EXPECT_FALSE(IsFinalUcpCimdFailure(engine, 0xFFFF0002u, false));  // no answer
  EXPECT_TRUE(IsFinalUcpCimdFailure(engine, 0xFFFF0002u, true));    // too old
}

}  // namespace
}  // namespace gw
