// Tests of the SMPP server's login checks and account limits.
#include "gateway/submit/smpp/smpp_server_accounts.h"

#include <gtest/gtest.h>

#include <string>

#include "gateway/message/queue_test_env.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

using R = pradlo::SmsAccountRecord;

// Fixture on the queue test environment. Its static helpers write the account store directly, so a
// test can create, change or delete an account between login checks.
class SmppServerAccountsTest : public test::QueueTest {
 protected:
  // Each SetText call takes a field's own offset and the next field's offset, which bound the
  // text. smpp sets the SMPP login byte. An empty allowed list means any address, and an empty
  // limit leaves the session count to the caller's setting. ASSERT in a void helper only returns
  // from the helper. Calling Store again with the same name is how ChangedAccountsEndSessions
  // changes frank in place.
  static void Store(const std::string& name, const std::string& password, bool smpp,
                    const std::string& allowed = "", const std::string& limit = "",
                    const std::string& forced = "") {
    R record;
    record.SetText(R::kUserName, R::kPassword, name);
    record.SetText(R::kPassword, R::kFullName, password);
    record.bytes[R::kSmppLogin] = smpp ? 1 : 0;
    record.SetText(R::kAllowedAddresses, R::kForcedSenders, allowed);
    record.SetText(R::kForcedSenders, R::kThrottleSpeed, forced);
    record.SetText(R::kThrottleSpeed, R::kWebMenuRights, limit);
    pradlo::SmsUserFile* users = pradlo::SMSOpenUserFile(true);
    ASSERT_NE(users, nullptr);
    ASSERT_TRUE(pradlo::SMSAddUser(users, record));
    pradlo::SMSCloseUserFile(users);
  }

  // SMSDeleteUser's result is not checked, so removing a name that is not stored still passes.
  static void Remove(const std::string& name) {
    pradlo::SmsUserFile* users = pradlo::SMSOpenUserFile(true);
    ASSERT_NE(users, nullptr);
    pradlo::SMSDeleteUser(users, name);
    pradlo::SMSCloseUserFile(users);
  }
};

// Limit texts are messages/seconds/connections. "10/5/2" gives an interval of 5000 / 10 = 500 ms.
// A missing or empty seconds field counts as 1, so "20" gives 1000 / 20 = 50 and "3//4" gives 1000
// / 3 = 333, truncated. A seconds value past 32 bits saturates at 0xFFFFFFFF, and so does its
// interval. Zero messages gives interval 0. A leading space or a non-number leaves the text unset
// with defaults 0/1/0.
TEST(SmppLimitText, Parsing) {
  struct Case {
    const char* text;
    bool set;
    uint32_t messages, seconds, connections, interval_ms;
  };
  const Case cases[] = {
      {"10/5/2", true, 10, 5, 2, 500},
      {"10 \t/5", true, 10, 5, 0, 500},
      {"20", true, 20, 1, 0, 50},
      {"3//4", true, 3, 1, 4, 333},
      {"0/5/3", true, 0, 5, 3, 0},
      {"1/99999999999", true, 1, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
      {"", false, 0, 1, 0, 0},
      {" 10/5", false, 0, 1, 0, 0},
      {"fast", false, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SmppLimit limit = ParseSmppLimit(c.text);
    EXPECT_EQ(limit.set, c.set);
    EXPECT_EQ(limit.messages, c.messages);
    EXPECT_EQ(limit.seconds, c.seconds);
    EXPECT_EQ(limit.connections, c.connections);
    EXPECT_EQ(limit.IntervalMs(), c.interval_ms);
  }
}

// The pause is 6000 ms after one refusal and is held at 105000 ms from 100 refusals on. The
// refusal count is kept between calls, so the test first resets it with NoteAcceptedLogin. Each
// accepted login starts the count from 1 again.
TEST(SmppRefusalPause, GrowsWithRefusalsUpToItsCap) {
  EXPECT_EQ(RefusalPauseMs(1), 6000u);
  EXPECT_EQ(RefusalPauseMs(100), 105000u);
  EXPECT_EQ(RefusalPauseMs(5000), 105000u);
  NoteAcceptedLogin();
  EXPECT_EQ(NoteRefusedLogin(), 1u);
  EXPECT_EQ(NoteRefusedLogin(), 2u);
  NoteAcceptedLogin();
  EXPECT_EQ(NoteRefusedLogin(), 1u);
}

TEST_F(SmppServerAccountsTest, LoginChecks) {
  Store("alice", "Secret", true, "", "", "111");
  Store("bob", "pw", false);
  Store("carol", "pw", true, "10.*.*.*; 192.168.1.5");
  struct Case {
    const char* account;
    const char* password;
    const char* peer;
    SmppLoginResult result;
  };
  // Account names and passwords are both compared without case ("ALICE" with "sECRET" is
  // accepted). An empty password gets BadPassword, not a separate result.
  const Case cases[] = {
      {"alice", "Secret", "127.0.0.1", SmppLoginResult::Accepted},
      {"ALICE", "sECRET", "127.0.0.1", SmppLoginResult::Accepted},
      {"alice", "wrong", "127.0.0.1", SmppLoginResult::BadPassword},
      {"alice", "", "127.0.0.1", SmppLoginResult::BadPassword},
      {"nobody", "Secret", "127.0.0.1", SmppLoginResult::UnknownAccount},
      {"bob", "pw", "127.0.0.1", SmppLoginResult::NoSmppAccess},
      {"carol", "pw", "10.1.2.3", SmppLoginResult::Accepted},
      {"carol", "pw", "192.168.1.5", SmppLoginResult::Accepted},
      {"carol", "pw", "127.0.0.1", SmppLoginResult::AddressRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account) + " " + c.peer);
    // The last argument is the session limit that applies when the account has no limit text.
    SmppLogin login = CheckSmppLogin(c.account, c.password, c.peer, 4);
    EXPECT_EQ(login.result, c.result);
    // Only an accepted login carries a state. It holds one use of the account's counter until
    // ReleaseSmppLogin, so each accepted case is released before the next.
    EXPECT_EQ(login.state != nullptr, c.result == SmppLoginResult::Accepted);
    if (login.state != nullptr) {
      EXPECT_EQ(login.state->counter->uses.load(), 1);
      ReleaseSmppLogin(login);
    }
  }
  // The state is looked up by name in any case and stays after its sessions end. Once every login
  // is released its use count is back to 0, and it keeps the record's forced senders.
  SmppAccountState* alice = FindSmppAccountState("Alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->forced_senders, "111");
  EXPECT_EQ(alice->counter->uses.load(), 0);
}

// dave's "10/5/2" allows two sessions and paces them at 500 ms. erin has no limit text.
TEST_F(SmppServerAccountsTest, SessionsPerAccountAreLimited) {
  Store("dave", "pw", true, "", "10/5/2");
  Store("erin", "pw", true);
  SmppLogin first = CheckSmppLogin("dave", "pw", "127.0.0.1", 4);
  SmppLogin second = CheckSmppLogin("dave", "pw", "127.0.0.1", 4);
  SmppLogin third = CheckSmppLogin("dave", "pw", "127.0.0.1", 4);
  EXPECT_EQ(first.result, SmppLoginResult::Accepted);
  EXPECT_EQ(second.result, SmppLoginResult::Accepted);
  EXPECT_EQ(third.result, SmppLoginResult::TooManySessions);  // the limit text allows 2
  EXPECT_EQ(first.state->interval_ms, 500u);
  EXPECT_EQ(first.state->counter->uses.load(), 2);  // the refused one gave its use back
  // Releasing one of the two sessions frees a slot, so the next bind is accepted.
  ReleaseSmppLogin(second);
  SmppLogin again = CheckSmppLogin("dave", "pw", "127.0.0.1", 4);
  EXPECT_EQ(again.result, SmppLoginResult::Accepted);
  ReleaseSmppLogin(again);
  ReleaseSmppLogin(first);

  // Without a limit text the setting counts: here one session.
  SmppLogin one = CheckSmppLogin("erin", "pw", "127.0.0.1", 1);
  // With a limit of 1 and one session still held, a second bind is refused.
  EXPECT_EQ(CheckSmppLogin("erin", "pw", "127.0.0.1", 1).result,
            SmppLoginResult::TooManySessions);
  // Without a limit text there is no pacing: the interval is 0.
  EXPECT_EQ(one.state->interval_ms, 0u);
  ReleaseSmppLogin(one);
}

// Each case starts from a valid frank (password "pw", SMPP on, any address) and changes the store.
// It then rechecks the session's account, password and peer. An empty reason keeps the session;
// any other text is the reason it is ended.
TEST_F(SmppServerAccountsTest, ChangedAccountsEndSessions) {
  struct Case {
    const char* name;
    void (*change)();
    const char* reason;
  };
  const Case cases[] = {
      {"unchanged", [] {}, ""},
      {"deleted", [] { Remove("frank"); }, "Connection terminated - user account deleted"},
      {"no SMPP", [] { Store("frank", "pw", false); },
       "Connection terminated - SMPP access is not enabled for account"},
      {"password", [] { Store("frank", "new", true); },
       "Connection terminated - account password is no longer valid"},
      {"addresses", [] { Store("frank", "pw", true, "10.0.0.1"); },
       "Connection terminated - IP address restrictions have changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store("frank", "pw", true);
    c.change();
    EXPECT_EQ(RevalidateSmppLogin("frank", "pw", "127.0.0.1", nullptr), c.reason);
  }
  // A store cut short says nothing of frank: his session stays, and a new
  // bind is refused as with a store that cannot be opened.
  std::string whole;
  // WriteWholeFileAtomic replaces USERS.DAT in one step with its first 300 bytes, so both checks
  // below read only the shortened store.
  ASSERT_TRUE(plat::ReadWholeFile(pradlo::GetPrivateDataDirectory() + "USERS.DAT", whole));
  ASSERT_TRUE(plat::WriteWholeFileAtomic(pradlo::GetPrivateDataDirectory() + "USERS.DAT", whole.substr(0, 300)));
  EXPECT_EQ(RevalidateSmppLogin("frank", "pw", "127.0.0.1", nullptr), "");
  EXPECT_EQ(CheckSmppLogin("frank", "pw", "127.0.0.1", 4).result, SmppLoginResult::NoStore);
}

}  // namespace
}  // namespace gw
