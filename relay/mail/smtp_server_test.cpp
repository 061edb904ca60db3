// The SMTP dialogue over lines with stub lookups: the fixed replies, AUTH
// LOGIN, the recipient decision, distribution lists, sender lists and the
// file a DATA publishes.
#include "relay/mail/smtp_server.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace relay {
namespace {

using Next = SmtpServerSession::Next;

// An in-memory SmtpLookups. Each lookup reads one of the maps below, and the failure flags make it
// answer kFailed first. The logging and TakeOn calls record their arguments so tests can assert on
// them afterwards.
struct StubLookups : SmtpLookups {
  // Keyed by the login name. The record's own name may be spelled differently, as "bob" maps to
  // "Bob", and the session reports that spelling.
  std::map<std::string, SmtpSmsAccount> accounts;
  std::map<std::string, SmtpProvider> providers;
  // Compared byte for byte, so "+447700900001" and "447700900001" differ; any leading plus comes
  // from the session.
  std::vector<std::string> mms_users;
  std::map<std::string, std::string> aliases;
  std::map<std::string, std::string> lists;  // "<auth user>/<name>" -> text
  std::map<std::string, std::string> sms_senders, mms_senders;  // pattern (exact) -> user
  std::string refusal;                       // checks refuse with this when set
  // The recipient text of every LogRejected call, in order; the test clears it between cases.
  std::vector<std::string> rejected;
  std::vector<std::string> deferred;  // recipients refused for the store's failure
  // The text of every file TakeOn accepted; a refused or failed TakeOn adds nothing.
  std::vector<std::string> published;
  std::vector<std::pair<std::string, uint32_t>> counts;  // (account, messages) of each TakeOn
  std::string count_refusal;  // the count refuses with this when set
  bool publish_fails = false;
  bool store_failed = false;  // the MMS user store cannot be read
  bool provider_store_failed = false;  // the provider store cannot be read
  bool accounts_failed = false;  // nor the SMS account store
  bool routing_fails = false;  // ... by the time the recipient is routed
  bool check_for_now = false;  // checks refuse for now (the user's limits unread)

  // accounts_failed is checked before the map, so even a known account such as "bob" becomes
  // unreadable when it is set.
  quibdll::Lookup FindSmsAccount(std::string_view name, SmtpSmsAccount* out) override {
    if (accounts_failed) return quibdll::Lookup::kFailed;
    auto it = accounts.find(std::string(name));
    if (it == accounts.end()) return quibdll::Lookup::kNotFound;
    *out = it->second;
    return quibdll::Lookup::kFound;
  }
  quibdll::Lookup FindProvider(std::string_view name, SmtpProvider* out) override {
    if (provider_store_failed) return quibdll::Lookup::kFailed;
    auto it = providers.find(std::string(name));
    if (it == providers.end()) return quibdll::Lookup::kNotFound;
    *out = it->second;
    return quibdll::Lookup::kFound;
  }
  // A linear, exact search of mms_users; store_failed wins over any match.
  quibdll::Lookup IsMmsUser(std::string_view number) override {
    if (store_failed) return quibdll::Lookup::kFailed;
    for (const std::string& user : mms_users) {
      if (user == number) return quibdll::Lookup::kFound;
    }
    return quibdll::Lookup::kNotFound;
  }
  // Shares store_failed with IsMmsUser, so one flag makes both user look-ups fail together.
  quibdll::Lookup FindAlias(std::string_view alias, std::string* number) override {
    if (store_failed) return quibdll::Lookup::kFailed;
    auto it = aliases.find(std::string(alias));
    if (it == aliases.end()) return quibdll::Lookup::kNotFound;
    *number = it->second;
    return quibdll::Lookup::kFound;
  }
  // Only names longer than one character that start with '0' are rewritten, e.g. "07700900001"
  // becomes "+447700900001"; anything else yields an empty string.
  std::string NormalizeToDefaultCountry(std::string_view name) override {
    return name.size() > 1 && name[0] == '0' ? "+44" + std::string(name.substr(1)) : "";
  }
  // The whole address must equal a key exactly; sms_list picks which of the two maps is searched.
  bool MatchSenderList(bool sms_list, std::string_view address, std::string* user) override {
    const auto& list = sms_list ? sms_senders : mms_senders;
    auto it = list.find(std::string(address));
    if (it == list.end()) return false;
    *user = it->second;
    return true;
  }
  // The key is "<auth user>/<name>", so a list stored as "Bob/friends" is found only when the
  // session passes the record's spelling "Bob".
  bool ReadDistributionList(std::string_view auth_user, std::string_view name,
                            std::string* text) override {
    auto it = lists.find(std::string(auth_user) + "/" + std::string(name));
    if (it == lists.end()) return false;
    *text = it->second;
    return true;
  }
  // Only "+15550001" is rewritten, by appending a route; routing_fails returns false before the
  // recipient is touched.
  bool RouteRecipient(std::string_view, std::string& recipient, std::string_view,
                      std::string_view) override {
    if (routing_fails) return false;
    if (recipient == "+15550001") recipient += "/TYPE=PLMN:route1";
    return true;
  }
  // All three checks pass while refusal is empty; otherwise they refuse with refusal as the reason
  // text.
  SmtpCheck CheckProviderRecipient(std::string_view, std::string_view, uint32_t,
                                   std::string_view) override {
    return {refusal.empty(), refusal};
  }
  SmtpCheck CheckAccountRecipients(std::string_view, uint32_t) override {
    return {refusal.empty(), refusal};
  }
  SmtpCheck CheckUnauthenticatedRecipient(std::string_view, std::string_view) override {
    // check_for_now affects only the unauthenticated check. The third field marks the refusal as
    // temporary, which the tests expect to see as a 451 reply.
    if (check_for_now) return {false, "User store failure; try again later", true};
    return {refusal.empty(), refusal};
  }
  // Only the recipient is kept; the other arguments are ignored.
  void LogRejected(std::string_view, std::string_view, std::string_view recipient) override {
    rejected.emplace_back(recipient);
  }
  void LogStoreFailure(std::string_view, std::string_view, std::string_view recipient,
                       std::string_view) override {
    deferred.emplace_back(recipient);
  }
  // Every call is recorded before anything is decided, so counts also lists refused mail.
  // count_refusal applies only to a named account with a positive count, so the anonymous call
  // ("", 0) is never refused by it. publish_fails is checked next and gives a temporary refusal.
  // Success records the text and hands back a fixed path.
  SmtpCheck TakeOn(std::string_view text, std::string_view account, uint32_t count,
                   std::string* path) override {
    counts.emplace_back(account, count);
    if (!account.empty() && count > 0 && !count_refusal.empty()) return {false, count_refusal};
    if (publish_fails) return {false, "Insufficient Memory", true};
    published.emplace_back(text);
    *path = "QUIBIN/00000001.RFC";
    return {};
  }
  // A fixed time, so the Received line of a published file can be compared exactly.
  std::string Now() override { return "Sun, 13 Dec 2026 04:00:00 +0000"; }
};

// lookups_ and settings_ live as long as the test. Session() replaces the session but keeps all
// stub state, which is why tests clear rejected and deferred between cases.
class SmtpDialogue : public ::testing::Test {
 protected:
  SmtpDialogue() {
    settings_.host_name = "relay.test";
    settings_.mms_domains = {"example.test", "alias1.test", "alias2.test", "alias3.test"};
    settings_.system_users = {"postmaster"};
    lookups_.mms_users = {"+447700900001", "+447700900002"};
    lookups_.aliases = {{"ann", "+447700900002"}};
    SmtpSmsAccount bob{"Bob", "secret", true, "", false};
    lookups_.accounts["bob"] = bob;
    SmtpSmsAccount text_only{"tina", "pw", true, "", true};
    lookups_.accounts["tina"] = text_only;
    SmtpSmsAccount fenced{"fenced", "pw", true, "10.0.0.1", false};
    lookups_.accounts["fenced"] = fenced;
  }
  SmtpServerSession& Session(bool address_authenticated = false) {
    session_ = std::make_unique<SmtpServerSession>(lookups_, settings_, "127.0.0.1",
                                                   address_authenticated);
    return *session_;
  }
  // Keeps only the reply text; the Step's next state and delay are dropped.
  std::string Say(const std::string& line) { return session_->OnLine(line).reply; }
  // AUTH LOGIN with the prompts answered.
  std::string Login(const std::string& user_b64, const std::string& password_b64) {
    // The reply to this line, the username prompt, is ignored; only the answer to the password
    // line is returned.
    Say("AUTH LOGIN");
    Say(user_b64);
    return Say(password_b64);
  }

  SmtpServerSettings settings_;
  StubLookups lookups_;
  std::unique_ptr<SmtpServerSession> session_;
};

// One session runs through every line in order, so MAIL FROM is accepted before RSET clears it.
TEST_F(SmtpDialogue, FixedReplies) {
  SmtpServerSession& session = Session();
  // Start gives the greeting before any line has been read.
  EXPECT_EQ(session.Start().reply, "220 SMTP Ready");
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"EHLO client.test", "250-Ok\r\n250-AUTH LOGIN\r\n250 HELP"},
      {"  helo client.test", "250 Ok"},
      {"VRFY x", "252 Argument not checked"},
      {"HELP", "250 Help?!?! You're asking the wrong guy."},
      {"NOOP", "250 Ok, thanks for wasting my time."},
      {"DATA", "503 Invalid sequence, no recipients (RCPT TO) specified"},
      {"AUTH PLAIN", "504 Unrecognised authentication type"},
      {"XYZZY", "500 Unknown command"},
      {"MAIL FROM:<a@ext.test>", "250 Ok"},
      {"RSET", "250 Ok"},
  };
  // Streaming c.line names the failing case in the failure message.
  for (const Case& c : cases) EXPECT_EQ(Say(c.line), c.reply) << c.line;
  // AutoBCC alone never makes DATA acceptable.
  settings_.auto_bcc = "archive@x.test";
  EXPECT_EQ(Say("DATA"), "503 Invalid sequence, no recipients (RCPT TO) specified");
  // QUIT is the only step here that asks the caller to close the connection.
  SmtpServerSession::Step quit = session.OnLine("QUIT");
  EXPECT_EQ(quit.reply, "221 Goodbye");
  EXPECT_EQ(quit.next, Next::kClose);
}

TEST_F(SmtpDialogue, AuthLoginPromptsInitialResponseAndGrowingDelay) {
  Session();
  // Without an initial response the session prompts for the username and moves to the kAuthUser
  // state.
  SmtpServerSession::Step step = session_->OnLine("AUTH LOGIN");
  EXPECT_EQ(step.reply, "334 VXNlcm5hbWU6");
  EXPECT_EQ(step.next, Next::kAuthUser);
  step = session_->OnLine("Ym9i");  // bob
  EXPECT_EQ(step.reply, "334 UGFzc3dvcmQ6");
  step = session_->OnLine("d3Jvbmc=");  // wrong
  EXPECT_EQ(step.reply, "535 Authentication Failed");
  // The first wrong password in a session waits 5 seconds.
  EXPECT_EQ(step.delay_seconds, 5u);
  // Putting the username on the AUTH line skips the username prompt, so the next line is taken as
  // the password.
  Say("AUTH LOGIN Ym9i");
  step = session_->OnLine("d3Jvbmc=");
  // The second failure in the same session waits longer, 10 seconds.
  EXPECT_EQ(step.delay_seconds, 10u);
  Say("AUTH LOGIN Ym9i");
  step = session_->OnLine("c2VjcmV0");  // secret
  EXPECT_EQ(step.reply, "235 Ok");
  // A correct password carries no delay.
  EXPECT_EQ(step.delay_seconds, 0u);
  EXPECT_EQ(session_->auth_user(), "Bob");  // the record's spelling
  // An allowed-address list without the client refuses.
  EXPECT_EQ(Login("ZmVuY2Vk", "cHc="), "535 Authentication Failed");
  // A failed AUTH after a successful one leaves the session unauthenticated; the earlier login as
  // Bob does not survive it.
  EXPECT_FALSE(session_->authenticated());
}

TEST_F(SmtpDialogue, ARefusedPasswordEndsTheLoginUncheckedAndUncounted) {
  Session();
  Say("AUTH LOGIN Ym9i");
  // Called while the session awaits the password. It ends the login with 535 and returns to
  // reading commands, without checking the password.
  SmtpServerSession::Step step = session_->OnRefusedPassword();
  EXPECT_EQ(step.reply, "535 Authentication Failed");
  EXPECT_EQ(step.next, Next::kCommand);
  EXPECT_FALSE(session_->authenticated());
  // The next line is a command again, not a password; the session's own
  // delay did not grow.
  EXPECT_EQ(Say("NOOP"), "250 Ok, thanks for wasting my time.");
  Say("AUTH LOGIN Ym9i");
  // A delay of 5 is the first-failure value, so the refused password was not counted.
  EXPECT_EQ(session_->OnLine("d3Jvbmc=").delay_seconds, 5u);
}

TEST_F(SmtpDialogue, RecipientClasses) {
  struct Case {
    const char* who;  // "", "bob" (SMS account) or "tina" (text-only account)
    const char* rcpt;
    const char* reply;
    const char* held;  // the recipient text, or "" when refused
  } cases[] = {
      {"", "<+447700900001@example.test>", "250 Ok", "+447700900001"},
      {"", "<447700900001@EXAMPLE.test>", "250 Ok", "+447700900001"},
      {"", "<ann@relay.test>", "250 Ok", "+447700900002"},
      {"", "<mms.07700900001@example.test>", "250 Ok", "+447700900001"},
      {"", "<postmaster@example.test>", "250 Ok", "postmaster"},
      {"", "<x@remote.test>", "550 Recipient unknown or not local", ""},
      {"", "<447700900009@example.test>", "550 Recipient unknown or not local", ""},
      {"", "<bob@alias3.test>", "250 Ok", "LOCALEMAIL:Bob"},
      {"bob", "<sms.447700900009@example.test>", "250 Ok", "SMS:447700900009"},
      {"bob", "<447700900009.sms@example.test>", "250 Ok", "SMS:447700900009"},
      {"bob", "<447700900009.wappush@example.test>", "250 Ok", "WAPP:447700900009"},
      {"bob", "<447700900009/TYPE=SMSP@example.test>", "250 Ok", "SMSP:447700900009"},
      {"bob", "<+15550001@example.test>", "250 Ok", "+15550001/TYPE=PLMN:route1"},
      {"bob", "<x@remote.test>", "250 Ok", "REMOTEEMAIL:x@remote.test"},
      {"tina", "<447700900009.wappush@example.test>", "250 Ok", "SMS:447700900009"},
      {"tina", "<+447700900001@example.test>", "250 Ok", "SMS:+447700900001"},
  };
  // A fresh session per case keeps one case's login and recipients out of the next. The cases
  // cover: a domain matched in any case with the plus added, an alias on the host name, a
  // leading-zero number normalised, a system user, a mailbox on an alias domain, routing, and the
  // ".sms", ".wappush" and "/TYPE=" forms, which need a login.
  for (const Case& c : cases) {
    Session();
    if (std::string(c.who) == "bob") {
      ASSERT_EQ(Login("Ym9i", "c2VjcmV0"), "235 Ok");
    } else if (std::string(c.who) == "tina") {
      ASSERT_EQ(Login("dGluYQ==", "cHc="), "235 Ok");
    }
    // Every case sends MAIL FROM first, so only RCPT TO decides the outcome.
    Say("MAIL FROM:<a@ext.test>");
    EXPECT_EQ(Say(std::string("RCPT TO:") + c.rcpt), c.reply) << c.who << " " << c.rcpt;
    std::vector<std::string> held;
    // *c.held is true for a non-empty expected recipient; a refused case expects nothing held.
    if (*c.held) held.push_back(c.held);
    EXPECT_EQ(session_->recipients(), held) << c.who << " " << c.rcpt;
    // Each refusal must be logged exactly once. Clearing the log keeps that count per case, since
    // the stub outlives the session.
    if (!*c.held) {
      ASSERT_EQ(lookups_.rejected.size(), 1u);
      lookups_.rejected.clear();
    }
  }
}

TEST_F(SmtpDialogue, UnreadableUserStoreDefersLocalRecipients) {
  // Makes both IsMmsUser and FindAlias fail. Recipients that need either look-up are deferred with
  // 451, while those decided without them keep their usual answers.
  lookups_.store_failed = true;
  struct Case {
    bool bob;
    const char* rcpt;
    const char* reply;
  } cases[] = {
      {false, "<+447700900001@example.test>", "451 User store failure, try again later"},
      {false, "<ann@relay.test>", "451 User store failure, try again later"},
      {true, "<+15550001@example.test>", "451 User store failure, try again later"},
      // Decided without the store.
      {false, "<postmaster@example.test>", "250 Ok"},
      {false, "<bob@alias3.test>", "250 Ok"},
      {false, "<x@remote.test>", "550 Recipient unknown or not local"},
      {true, "<x@remote.test>", "250 Ok"},
  };
  for (const Case& c : cases) {
    Session();
    if (c.bob) {
      ASSERT_EQ(Login("Ym9i", "c2VjcmV0"), "235 Ok");
    }
    Say("MAIL FROM:<a@ext.test>");
    const std::string reply = Say(std::string("RCPT TO:") + c.rcpt);
    EXPECT_EQ(reply, c.reply) << c.rcpt;
    // A 451 reply marks a deferral, which must come with exactly one LogStoreFailure call.
    const bool deferred = reply.starts_with("451");
    EXPECT_EQ(lookups_.deferred.size(), deferred ? 1u : 0u) << c.rcpt;
    // Only a "250 Ok" leaves a recipient held; a deferred or refused one adds nothing.
    EXPECT_EQ(session_->recipients().empty(), reply != "250 Ok") << c.rcpt;
    lookups_.deferred.clear();
    lookups_.rejected.clear();
  }
}

// The SMS accounts unreadable (or damaged): any name of the relay's own
// domains may be a mailbox, which must not lose its mail to an MMS user or
// a refusal, and no password can be judged; the rest is decided as ever.
TEST_F(SmtpDialogue, UnreadableAccountStoreDefersMailboxesAndLogins) {
  // Every FindSmsAccount call fails. A name on the relay's own domains is deferred with 451, while
  // a remote address is still refused with 550.
  lookups_.accounts_failed = true;
  struct Case {
    const char* rcpt;
    const char* reply;
  } cases[] = {
      {"<bob@alias3.test>", "451 User store failure, try again later"},
      {"<+447700900001@example.test>", "451 User store failure, try again later"},
      {"<ann@relay.test>", "451 User store failure, try again later"},
      {"<x@remote.test>", "550 Recipient unknown or not local"},
  };
  for (const Case& c : cases) {
    Session();
    Say("MAIL FROM:<a@ext.test>");
    EXPECT_EQ(Say(std::string("RCPT TO:") + c.rcpt), c.reply) << c.rcpt;
    EXPECT_EQ(lookups_.deferred.size(), std::string(c.reply).starts_with("451") ? 1u : 0u) << c.rcpt;
    // Deferred recipients are never held either.
    EXPECT_TRUE(session_->recipients().empty()) << c.rcpt;
    lookups_.deferred.clear();
    lookups_.rejected.clear();
  }
  Session();
  // Two attempts, each answered 454 with no delay: a store failure is not counted as a wrong
  // password.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Say("AUTH LOGIN Ym9i");
    const SmtpServerSession::Step step = session_->OnLine("c2VjcmV0");
    EXPECT_EQ(step.reply, "454 Account store failure, try again later");
    EXPECT_EQ(step.delay_seconds, 0u);  // nothing counted against bob
    EXPECT_TRUE(session_->auth_store_failed());
  }
  // Once the store reads again the same password succeeds, and the store-failure flag clears.
  lookups_.accounts_failed = false;
  EXPECT_EQ(Login("Ym9i", "c2VjcmV0"), "235 Ok");
  EXPECT_FALSE(session_->auth_store_failed());

  // The provider store too: the name may be a provider's, so it is not
  // tried as an SMS account instead.
  lookups_.provider_store_failed = true;
  Session();
  Say("AUTH LOGIN Ym9i");
  const SmtpServerSession::Step step = session_->OnLine("c2VjcmV0");
  EXPECT_EQ(step.reply, "454 Account store failure, try again later");
  EXPECT_EQ(step.delay_seconds, 0u);
  // The provider store is restored before the next login, which then succeeds.
  lookups_.provider_store_failed = false;
  EXPECT_EQ(Login("Ym9i", "c2VjcmV0"), "235 Ok");
}

// The store that failed after the recipient's look-up: its routing or its
// quota. The recipient is deferred, never routed by the table nor refused.
TEST_F(SmtpDialogue, RoutingAndQuotaThatMeetAFailedStoreDefer) {
  Session();
  ASSERT_EQ(Login("Ym9i", "c2VjcmV0"), "235 Ok");
  // An authenticated account's phone recipient whose routing fails is deferred. The deferral logs
  // the bare address without the angle brackets, and no MAIL FROM was needed first.
  lookups_.routing_fails = true;
  EXPECT_EQ(Say("RCPT TO:<+15550002@example.test>"), "451 User store failure, try again later");
  EXPECT_EQ(lookups_.deferred, std::vector<std::string>{"+15550002@example.test"});
  lookups_.routing_fails = false;
  // The unauthenticated check refuses for now. Its own reason text follows the 451 (with "; "
  // rather than the ", " of the session's own store message).
  lookups_.check_for_now = true;
  Session();
  EXPECT_EQ(Say("RCPT TO:<+447700900001@example.test>"), "451 User store failure; try again later");
  EXPECT_TRUE(session_->recipients().empty());
}

TEST_F(SmtpDialogue, RequireAuthStillTakesLocalMailboxes) {
  settings_.require_auth = true;
  Session();
  EXPECT_EQ(Say("RCPT TO:<+447700900001@example.test>"),
            "550 Sender not authorised, authentication required");
  EXPECT_EQ(Say("RCPT TO:<bob@alias3.test>"), "250 Ok");
  EXPECT_EQ(session_->recipients(), std::vector<std::string>{"LOCALEMAIL:Bob"});
}

TEST_F(SmtpDialogue, SenderListsAuthoriseUntilReset) {
  // Matched on the exact MAIL FROM address. The match authenticates the session as SMS-only,
  // sending as "carol", which lets a number that is not an MMS user be taken as an SMS recipient.
  lookups_.sms_senders["a@trusted.test"] = "carol";
  Session();
  Say("MAIL FROM:<a@trusted.test>");
  EXPECT_TRUE(session_->authenticated());
  EXPECT_TRUE(session_->sms_only());
  EXPECT_EQ(session_->sender_override(), "carol");
  EXPECT_EQ(Say("RCPT TO:<447700900009@example.test>"), "250 Ok");
  EXPECT_EQ(session_->recipients(), std::vector<std::string>{"SMS:447700900009"});
  // RSET ends that authorisation and clears the sender override.
  Say("RSET");
  EXPECT_FALSE(session_->authenticated());
  EXPECT_TRUE(session_->sender_override().empty());
}

TEST_F(SmtpDialogue, DistributionListsAndRefusedChecks) {
  // Three lines: a number followed by a name, a number with spaces, and an e-mail address. The
  // expected result holds "+447700900011" and just "+44", drops the address, and reports 2
  // entries.
  lookups_.lists["Bob/friends"] = "+447700900011 - Ann\r\n+44 7700 900012\r\nann@x.test\r\n";
  Session();
  Login("Ym9i", "c2VjcmV0");
  EXPECT_EQ(Say("RCPT TO:<friends@example.test>"),
            "250 Ok.  Distribution list friends expanded to 2 entries");
  EXPECT_EQ(session_->recipients(), (std::vector<std::string>{"+447700900011", "+44"}));
  // A list name containing a path step is refused as an unknown recipient.
  EXPECT_EQ(Say("RCPT TO:<../friends@example.test>"), "550 Recipient unknown or not local");
  // With refusal set, the account checks fail and the reply is 551 followed by the reason.
  lookups_.refusal = "Quota exceeded";
  EXPECT_EQ(Say("RCPT TO:<sms.friends@example.test>"), "551 Quota exceeded");
  // The refused list adds nothing; the two entries from the first expansion remain.
  EXPECT_EQ(session_->recipients().size(), 2u);
  EXPECT_EQ(Say("RCPT TO:<447700900009@example.test>"), "551 Quota exceeded");
}

TEST_F(SmtpDialogue, OnlyTheDataOfAMailWithARecipientIsOnItsWay) {
  // The group flush waits for a session's mail from the answer that opens
  // its data to the answer to it; a session holding recipients, or refused
  // its data, holds no flush however long it idles.
  Session();
  // MailOnItsWay is true only for the step that accepts DATA while a recipient is held. Refusals,
  // recipients alone and the answer to the data all leave it false.
  struct Case {
    const char* line;
    bool on_its_way;
  } cases[] = {
      {"MAIL FROM:<a@ext.test>", false},
      {"DATA", false},  // no recipient: refused
      {"RCPT TO:<+447700900001@example.test>", false},
      {"NOOP", false},
      {"RCPT TO:<x@remote.test>", false},  // refused; the first one still held
      {"DATA", true},
  };
  for (const Case& c : cases) {
    const SmtpServerSession::Step step = session_->OnLine(c.line);
    EXPECT_EQ(session_->MailOnItsWay(step), c.on_its_way) << c.line;
  }
  lookups_.rejected.clear();
  // The second argument is false: the message is not over the size limit (true gives 552 below).
  const SmtpServerSession::Step answer = session_->OnData("Subject: x\r\n\r\nhello\r\n", false);
  EXPECT_EQ(answer.reply.substr(0, 3), "250");
  EXPECT_FALSE(session_->MailOnItsWay(answer));
  // An anonymous client's mail says so (its reports are not taken).
  ASSERT_EQ(lookups_.published.size(), 1u);
  // The session was never authenticated, so the published file carries the anonymous header.
  EXPECT_NE(lookups_.published[0].find("\r\nX-QUIB-Anonymous: Yes\r\n"), std::string::npos);
}

TEST_F(SmtpDialogue, TheFileAndTheClientsOwnEnvelopeLines) {
  settings_.auto_bcc = "archive@x.test  ";
  Session();
  Say("EHLO client.test");
  Login("Ym9i", "c2VjcmV0");
  Say("MAIL FROM:<a@ext.test>");
  Say("RCPT TO:<+447700900002@example.test>");
  Say("RCPT TO:<+447700900001@example.test>");
  SmtpServerSession::Step step = session_->OnLine("DATA");
  EXPECT_EQ(step.reply, "354 Ok, end with \".\" on a new line...");
  EXPECT_EQ(step.next, Next::kData);
  // The client's own X-Quib-Rcpt-To header, with its folded continuation line, is left out of the
  // published file. The doubled leading dot "..x" becomes ".x", and an X-QUIB text in the body is
  // kept.
  step = session_->OnData(
      "X-Quib-Rcpt-To: SMS:1\r\n SMS:2\r\nSubject: hi\r\n\r\n..x\r\nX-QUIB-x", false);
  EXPECT_EQ(step.reply, "250 Message Accepted");
  ASSERT_EQ(lookups_.published.size(), 1u);
  // The session writes its own lines ahead of the client's text. Received uses the EHLO name, the
  // client address and the MAIL FROM. Then come one X-QUIB-RCPT-TO per recipient in the order
  // taken, the BCC, the auth user, the client address, the quota mark and the envelope sender.
  EXPECT_EQ(lookups_.published[0],
            "Received: from client.test [127.0.0.1] (<a@ext.test>) by relay.test; "
            "Sun, 13 Dec 2026 04:00:00 +0000\r\n"
            "X-QUIB-RCPT-TO: +447700900002\r\n"
            "X-QUIB-RCPT-TO: +447700900001\r\n"
            "X-QUIB-RCPT-TO: BCC: archive@x.test\r\n"
            "X-QUIB-Auth-User: Bob\r\n"
            "X-QUIB-Received-From: 127.0.0.1\r\n"
            "X-QUIB-Quota-Counted: Yes\r\n"
            "X-QUIB-ENV-MAIL-FROM: <a@ext.test>\r\n"
            "Subject: hi\r\n\r\n.x\r\nX-QUIB-x");
  // An accepted message clears the held recipients.
  EXPECT_TRUE(session_->recipients().empty());

  // Too large, or not written: nothing is kept, and the next mail starts afresh.
  Say("RCPT TO:<+447700900001@example.test>");
  Say("DATA");
  EXPECT_EQ(session_->OnData("", true).reply, "552 Message size exceeds fixed maximum message size");
  lookups_.publish_fails = true;
  Say("RCPT TO:<+447700900001@example.test>");
  Say("DATA");
  // A publish failure gives 451 with TakeOn's reason, and nothing is added to published.
  EXPECT_EQ(session_->OnData("x", false).reply, "451 Insufficient Memory");
  EXPECT_EQ(lookups_.published.size(), 1u);
  // After the failures the session takes a new MAIL FROM as usual.
  EXPECT_EQ(Say("MAIL FROM:<b@ext.test>"), "250 Ok");
}

TEST_F(SmtpDialogue, AnAccountsMailIsCountedAsItIsTakenOn) {
  // The recipients an SMS account's checks passed (not its mailbox or relayed
  // mail, nor the AutoBCC) are counted in one step with the file; a count
  // that refuses publishes nothing and the next mail starts afresh.
  settings_.auto_bcc = "archive@x.test";
  lookups_.lists["Bob/friends"] = "+447700900011\r\n+447700900012\r\n";
  Session();
  Login("Ym9i", "c2VjcmV0");
  for (const char* to : {"sms.447700900009@example.test", "+447700900001@example.test",
                         "bob@example.test", "x@remote.test", "friends@example.test"}) {
    // Only the first three letters are compared, since the list expansion replies with extra text
    // after "250".
    EXPECT_EQ(Say(std::string("RCPT TO:<") + to + ">").substr(0, 3), "250") << to;
  }
  Say("DATA");
  EXPECT_EQ(session_->OnData("Subject: x\r\n\r\nhi\r\n", false).reply, "250 Message Accepted");
  lookups_.count_refusal = "Account Bob:  message quota exceeded.";
  Say("RCPT TO:<sms.447700900009@example.test>");
  Say("DATA");
  EXPECT_EQ(session_->OnData("x", false).reply, "551 Account Bob:  message quota exceeded.");
  // The first mail counts 4: the SMS recipient, the MMS user and the two list entries; the
  // mailbox, the relayed address and the AutoBCC are left out. The second mail counts 1 and is
  // refused with 551 before being published.
  EXPECT_EQ(lookups_.counts, (std::vector<std::pair<std::string, uint32_t>>{{"Bob", 4}, {"Bob", 1}}));
  ASSERT_EQ(lookups_.published.size(), 1u);

  // A provider's likewise, but for its SMS recipients (sent as the
  // relay's own, never charged to it).
  SmtpProvider shop;
  shop.password = "pw";
  shop.smtp_access = true;
  lookups_.providers["shop"] = shop;
  lookups_.counts.clear();
  lookups_.count_refusal.clear();
  Session();
  // Logs in as the provider "shop" just registered above.
  ASSERT_EQ(Login("c2hvcA==", "cHc="), "235 Ok");
  for (const char* to : {"+447700900001@example.test", "sms.447700900009@example.test",
                         "+447700900002@example.test"}) {
    EXPECT_EQ(Say(std::string("RCPT TO:<") + to + ">").substr(0, 3), "250") << to;
  }
  Say("DATA");
  EXPECT_EQ(session_->OnData("x", false).reply, "250 Message Accepted");
  // Of the provider's three accepted recipients, two are counted, under the name "VASP:shop".
  EXPECT_EQ(lookups_.counts, (std::vector<std::pair<std::string, uint32_t>>{{"VASP:shop", 2}}));
  EXPECT_NE(lookups_.published.back().find("X-QUIB-Quota-Counted: Yes"), std::string::npos);

  // Others' mail is counted where the router hands it on.
  lookups_.counts.clear();
  Session();
  // An anonymous session. TakeOn is still called, with no account and a zero count, and the file
  // has no quota mark.
  Say("RCPT TO:<+447700900001@example.test>");
  Say("DATA");
  EXPECT_EQ(session_->OnData("x", false).reply, "250 Message Accepted");
  EXPECT_EQ(lookups_.counts, (std::vector<std::pair<std::string, uint32_t>>{{"", 0}}));
  EXPECT_EQ(lookups_.published.back().find("X-QUIB-Quota-Counted"), std::string::npos);
}

TEST(SmtpText, CutAtControlCharAndCleanPhoneNumber) {
  std::string line = "RCPT TO:<a>\tmore";
  // The line is cut at the tab, dropping everything from it onwards.
  CutAtControlChar(line);
  EXPECT_EQ(line, "RCPT TO:<a>");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"+44 7700-900012", "+447700900012"}, {"ann@x.test", ""}, {"4+4", "44"}};
  for (const Case& c : cases) {
    std::string number = c.in;
    CleanPhoneNumber(number);
    EXPECT_EQ(number, c.out) << c.in;
  }
}

}  // namespace
}  // namespace relay
