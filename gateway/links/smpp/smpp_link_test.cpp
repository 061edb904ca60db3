// The SMPP link's settings, their reload, the receive callback and the
// binding of the engine.
#include "gateway/links/smpp/smpp_link.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "gateway/core/connection_tables.h"
#include "gateway/core/protocol_binding.h"
#include "gateway/links/inbound_hooks.h"
#include "gateway/message/queue_test_env.h"
#include "libs/pradlo/pradlo.h"

namespace gw {

// Inbound processing as the receive callback sees it.
namespace {
// Records what the fake inbound processing last received; accept sets what it returns, so the
// receive callback's 1 and 0 paths can both be driven from a test.
struct Stored {
  bool accept = true;
  int calls = 0;
  std::string sender, receipt_id, options;
  uint32_t flags = 0;
} g_stored;

// Copies the fields that the callback fills from its arguments (sender, receipt id, flags, extra
// parameters) and returns accept, which the callback turns into its 1 or 0.
bool ProcessInboundSMS(std::string_view, SmsMessage& message) {
  ++g_stored.calls;
  g_stored.sender = message.Sender;
  g_stored.receipt_id = message.ReceiptMessageId;
  g_stored.flags = message.MessageFlags;
  g_stored.options = message.Extra;
  return g_stored.accept;
}

// Installs the fake through SetInboundHooks during static initialisation, so it is in place before
// any test runs; the bool exists only to run the lambda.
const bool kInboundFakes = [] {
  SetInboundHooks({.process_received = ProcessInboundSMS});
  return true;
}();

namespace fs = std::filesystem;

// FormatLinkName turns this name into the ORVIK.INI section that Set writes and LoadSmppSettings
// reads.
constexpr char kConnection[] = "SMPP - 127.0.0.1:2775";

class SmppLinkTest : public test::QueueTest {
 protected:
  void Set(const std::string& key, const std::string& value) {
    SetOrvik(FormatLinkName(kConnection), key, value);
  }
  // Loads into a default-built struct each time, so one case's values never carry into the next.
  SmppLinkSettings Load() {
    SmppLinkSettings s;
    LoadSmppSettings(kConnection, s);
    return s;
  }
  // Joins the contents of every file in root() whose name begins with "SMSIN-" (rfind at 0 is a
  // prefix test); tests look for a sender in it to tell whether the SMSIN line was written.
  std::string InLog() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(root())) {
      if (entry.path().filename().string().rfind("SMSIN-", 0) == 0) {
        all += ReadFile(entry.path().string());
      }
    }
    return all;
  }
};

// With no keys set the settings keep their defaults: a plain transmitter bind and no separate
// receiver.
TEST_F(SmppLinkTest, DefaultsOfAnEmptySection) {
  SmppLinkSettings s = Load();
  EXPECT_EQ(s.version, 0x34u);
  EXPECT_EQ(s.KeepAliveMs, 58000u);
  EXPECT_TRUE(s.SenderAddressOverride);
  EXPECT_EQ(s.CommandTimeout, 120u);
  EXPECT_EQ(s.WindowSize, 0u);
  EXPECT_EQ(s.BindKind(), LURVIN_BIND_TRANSMITTER);
  EXPECT_FALSE(s.SeparateReceiver());
}

TEST_F(SmppLinkTest, ValuesAsWritten) {
  struct Case {
    const char* key;
    const char* value;
    std::function<bool(const SmppLinkSettings&)> check;
  };
  // Each case sets one key, loads, then clears the key with an empty value, so cases never
  // combine. "V3.3" gives 0x33 because the check ignores case, while "3.3" without the v stays
  // 0x34. In "99999:12" the local port does not fit 16 bits and reads 0, yet the remote 12 is
  // kept. DefaultSender is the first entry, "GW", with the space after the comma dropped.
  const Case cases[] = {
      {"SMPPVersion", "V3.3", [](const auto& s) { return s.version == 0x33; }},
      {"SMPPVersion", "3.3", [](const auto& s) { return s.version == 0x34; }},
      {"SMPPVersion", "v3.4", [](const auto& s) { return s.version == 0x34; }},
      {"KeepAlive", "0", [](const auto& s) { return s.KeepAliveMs == 0; }},
      {"KeepAlive", "30", [](const auto& s) { return s.KeepAliveMs == 30000; }},
      {"SenderPort", "2775:2776",
       [](const auto& s) { return s.SenderLocalPort == 2775 && s.SenderRemotePort == 2776; }},
      {"ReceiverPort", "99999:12",
       [](const auto& s) { return s.ReceiverLocalPort == 0 && s.ReceiverRemotePort == 12; }},
      {"CommandTimeout", "0", [](const auto& s) { return s.CommandTimeout == 120; }},
      {"SenderAddress", "GW, Other",
       [](const auto& s) { return s.DefaultSender == "GW" && s.SenderAddress == "GW, Other"; }},
      {"SenderAddressOverride", "No", [](const auto& s) { return !s.SenderAddressOverride; }},
      {"ReceiveSingleConnection", "Yes",
       [](const auto& s) { return s.BindKind() == LURVIN_BIND_TRANSCEIVER; }},
      {"Receive", "Yes", [](const auto& s) { return s.SeparateReceiver(); }},
  };
  for (const Case& c : cases) {
    Set(c.key, c.value);
    EXPECT_TRUE(c.check(Load())) << c.key << "=" << c.value;
    Set(c.key, "");
  }
}

// Receive with RoutePrefOnly and no Route1 makes the connection receive-only: one receiver bind
// and no second one; a Route1 turns that off again.
TEST_F(SmppLinkTest, ReceiveOnlyConnectionBindsAsReceiverAlone) {
  Set("Receive", "Yes");
  Set("RoutePrefOnly", "Yes");
  SmppLinkSettings s = Load();
  EXPECT_TRUE(s.receive_only);
  EXPECT_EQ(s.BindKind(), LURVIN_BIND_RECEIVER);
  EXPECT_FALSE(s.SeparateReceiver());
  Set("Route1", "44*");
  EXPECT_FALSE(Load().receive_only);
}

TEST_F(SmppLinkTest, ReloadRestartsOnlyForKeysOfTheBind) {
  Set("UserName", "Bob");
  Set("WindowSize", "10");
  // Modem1 holds the connection's own name, so index 1 passes the name check until it is renamed
  // below.
  SetOrvik("ORVIK", "Modem1", kConnection);
  SmppLinkSettings s = Load();
  struct Case {
    const char* key;
    const char* value;
    bool restart;
  };
  // The cases run in order on the same s, each compared with what the previous reload took over.
  // "BOB" after "Bob" needs no restart, since texts compare without regard to case; WindowSize 10
  // to 20 stays non-zero, but 20 to 0 changes the loop and restarts.
  const Case cases[] = {
      {"Validity", "1d", false},  {"KeepAlive", "20", false},    {"WindowSize", "20", false},
      {"UserName", "BOB", false}, {"UserName", "alice", true},   {"WindowSize", "0", true},
      {"UseSSL", "Yes", true},    {"SenderPort", "4000", true},  {"SMPPVersion", "v3.3", true},
  };
  for (const Case& c : cases) {
    Set(c.key, c.value);
    EXPECT_EQ(CheckReloadSmppSet(1, kConnection, s), c.restart) << c.key << "=" << c.value;
  }
  // Values that need no reconnection are in use at once.
  EXPECT_EQ(s.Validity, "1d");
  EXPECT_EQ(s.KeepAliveMs, 20000u);
  // A renamed connection starts again; the receiver thread (-1) does not ask.
  SetOrvik("ORVIK", "Modem1", "SMPP - 127.0.0.1:2776");
  EXPECT_TRUE(CheckReloadSmppSet(1, kConnection, s));
  EXPECT_FALSE(CheckReloadSmppSet(-1, kConnection, s));
}

TEST_F(SmppLinkTest, ReceivedMessageIsLoggedOnlyOnceStored) {
  g_stored = Stored();
  // Stored: returns 1, passes the extra parameters through unchanged, and writes the SMSIN line
  // holding the sender.
  EXPECT_EQ(SMPPReceiveMessageCallback(kConnection, "+4411", "555", 0, 0, "", "hi there", 0, 0, "",
                                       "ServiceType=CMT"),
            1);
  EXPECT_EQ(g_stored.options, "ServiceType=CMT");
  EXPECT_NE(InLog().find("+4411"), std::string::npos) << InLog();

  // Inbound processing could not store it: the engine must not acknowledge.
  g_stored.accept = false;
  // Not stored: returns 0 and writes no line, so the SMSC must deliver it again.
  EXPECT_EQ(SMPPReceiveMessageCallback(kConnection, "+4422", "555", 0, 0, "", "lost?", 0, 0, "",
                                       ""),
            0);
  EXPECT_EQ(InLog().find("+4422"), std::string::npos);

  // A receipt still to be resolved is passed on without a log line here.
  g_stored.accept = true;
  // A receipt's flags and id reach inbound processing; "ResolveReceiptID=Yes" keeps the callback
  // from writing the line itself.
  EXPECT_EQ(SMPPReceiveMessageCallback(kConnection, "+4433", "555", 0, 0, "", "id:7 stat:DELIVRD",
                                       0x0C, 0, "7",
                                       "ResolveReceiptID=Yes; ReceiptMsgIdOrig=0007"),
            1);
  EXPECT_EQ(g_stored.receipt_id, "7");
  EXPECT_EQ(g_stored.flags, 0x0Cu);
  EXPECT_EQ(InLog().find("+4433"), std::string::npos);
}

TEST(SmppReceiptId, OriginalIdFromExtraParameters) {
  // Leading spaces after the key are skipped and the value ends at ';'; a missing key gives an
  // empty string, and 300 digits are cut to 149.
  EXPECT_EQ(ReceiptMsgIdOrig("ResolveReceiptID=Yes; ReceiptMsgIdOrig=  00ab;x=1"), "00ab");
  EXPECT_EQ(ReceiptMsgIdOrig("ReceiptMsgIdOrig=12"), "12");
  EXPECT_EQ(ReceiptMsgIdOrig("ServiceType=CMT"), "");
  EXPECT_EQ(ReceiptMsgIdOrig("ReceiptMsgIdOrig=" + std::string(300, '9')).size(), 149u);
}

TEST(SmppBinding, EntryPointsInBindingOrder) {
  auto table = LurvinEntryPoints();
  // 28 entry points, 10 of them optional; the tests below pin the positions of the ones the link
  // relies on.
  ASSERT_EQ(table.size(), 28u);
  EXPECT_STREQ(table[0].name, "SMPPSetDebugMode");
  EXPECT_STREQ(table[19].name, "SMPPReceiveFromAsyncQ");
  size_t optional = 0;
  for (const EntryPoint& e : table) optional += e.required ? 0 : 1;
  EXPECT_EQ(optional, 10u);
  EXPECT_FALSE(table[3].required);   // SMPPSubmitMessageAsync
  EXPECT_FALSE(table[18].required);  // SMPPServerSetActivityCallback
  EXPECT_STREQ(table[24].name, "SMPPSetAddressRange");
  EXPECT_STREQ(table[25].name, "SMPPSetCommandTimeout");
  EXPECT_STREQ(table[26].name, "SMPPSetLateSubmitCallback");
  EXPECT_STREQ(table[27].name, "SMPPServerRejectLoginStatus");
  EXPECT_FALSE(table[27].required);
}

TEST(SmppBinding, EngineWakeUpsSignalTheConnectionsEvents) {
  pradlo::NamedEvent* received = pradlo::CreateEventForInterface("SmppReceiveAsync", "SMPP - w:1");
  pradlo::NamedEvent* done = pradlo::CreateEventForInterface("SmppSubmitAsync", "SMPP - w:1");
  // The name is matched without regard to case ("W" against "w"), and only the event of the
  // notification's kind is set; Wait(0) polls without blocking.
  LurvinNotify("SMPP - W:1", LURVIN_NOTIFY_RECEIVED);
  EXPECT_TRUE(received->Wait(0));
  EXPECT_FALSE(done->Wait(0));
  LurvinNotify("SMPP - w:1", LURVIN_NOTIFY_SUBMIT_DONE);
  EXPECT_TRUE(done->Wait(0));
}

TEST(SmppBinding, BindsTheEngineBesideTheProgram) {
  fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "liblurvin.so";
  // The engine is looked for next to the test binary; without it the test is skipped rather than
  // failed.
  if (!fs::exists(beside)) {
    GTEST_SKIP() << "liblurvin.so is not built in this tree";
  }
  ASSERT_TRUE(BindProtocolLibraries());
  const LurvinApi* api = Lurvin();
  ASSERT_NE(api, nullptr);
  EXPECT_NE(api->SMPPSubmitMessageAsync, nullptr);
  EXPECT_NE(std::string(api->SMPPErrorText(0x58)).find("THROTTLED"), std::string::npos);
  // Clears the bound API so later tests do not run against the real engine.
  SetLurvinApiForTest(nullptr);
}

}  // namespace
}  // namespace gw
