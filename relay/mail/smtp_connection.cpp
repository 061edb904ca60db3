// The SMTP server on a socket: the connection thread, and the lookups of
// the dialogue on the relay's stores and settings.
#include <algorithm>
#include <optional>
#include <string>

#include "common/queue/journal.h"
#include "common/queue/quota_files.h"
#include "common/runtime/byte_budget.h"
#include "common/runtime/process_state.h"
#include "common/runtime/sockets.h"
#include "common/strings/dates.h"
#include "common/strings/safe_text.h"
#include "common/web/login_door.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/thread.h"
#include "relay/accounts/accounting.h"
#include "relay/accounts/quotas.h"
#include "relay/core/debug_log.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"
#include "relay/core/thread_frame.h"
#include "relay/core/transaction_log.h"
#include "relay/mail/mail_files.h"
#include "relay/mail/smtp_server.h"
#include "relay/mms/addresses.h"
#include "relay/net/allow_lists.h"
#include "relay/net/line_reader.h"
#include "relay/routing/numbering.h"
#include "relay/routing/outbound_routing.h"

namespace relay {
namespace {

// Serves one SMTP connection per call of ThreadProcessConnectionSMTP. It reads the server
// settings, decides whether the peer address alone counts as authenticated, and drives an
// SmtpServerSession whose Step says what to read next: a command line, a login answer or the
// message data. StoreSmtpLookups adapts the relay's account, provider, MMS user, quota and routing
// stores to the session's lookups. Password answers pass through a login brake shared by all
// connections, and message bodies draw on one byte budget that every session shares. The loop ends
// when the session closes, a reply cannot be sent, a read fails or times out, or a stop is
// requested.
constexpr char kTag[] = "ThreadProcessConnectionSMTP";
// Idle limit, in seconds, for reading each command or login line.
constexpr uint32_t kCommandSeconds = 120;
constexpr uint32_t kDataSeconds = 300;
// At most this many aliases are read after the main domain setting.
constexpr unsigned kMaxDomainAliases = 10;
// Upper bound on the numbered User entries scanned in a sender list.
constexpr unsigned kMaxSenderListEntries = 10000;
// An account whose web menu rights equal this value is marked text_only.
constexpr uint8_t kTextOnlyWebMenu = 177;

// Reads a key of the QUIB section with an empty default, so an unset key and an empty one look the
// same.
std::string QuibSetting(std::string_view key) {
  return pradlo::QuibIniGetProfileString("QUIB", key, "");
}

// key, then key + "Alias1" .. "Alias10" up to the first empty one.
void AppendDomainWithAliases(const std::string& key, std::vector<std::string>& out) {
  std::string value = QuibSetting(key);
  // An empty main value adds nothing, but its aliases are still read. Example: DomainName "a",
  // DomainNameAlias1 "b", Alias2 empty gives {a, b}, and Alias3 is not read even if it is set.
  if (!value.empty()) out.push_back(value);
  for (unsigned n = 1; n <= kMaxDomainAliases; ++n) {
    std::string alias = QuibSetting(key + "Alias" + std::to_string(n));
    if (alias.empty()) break;
    out.push_back(alias);
  }
}

// Only the first character counts: "Yes", "yes", "True", "true" and "1" are yes; empty, "No" or
// "0" are not.
bool IsYes(const std::string& value) {
  return !value.empty() && (value[0] == 'Y' || value[0] == 'y' || value[0] == '1' ||
                            value[0] == 'T' || value[0] == 't');
}

// Each Find method returns the store's three-way answer unchanged and fills its out record only on
// kFound; a store failure is also written to the debug log.
class StoreSmtpLookups : public SmtpLookups {
 public:
  quibdll::Lookup FindSmsAccount(std::string_view name, SmtpSmsAccount* out) override {
    pradlo::SmsAccountRecord record;
    const quibdll::Lookup found = pradlo::SMSLookUpUserOnce(name, record);
    if (found == quibdll::Lookup::kFailed) {
      DebugLogF(kTag, "Account store failure looking up %s", common::PrintableText(name).c_str());
    }
    if (found != quibdll::Lookup::kFound) return found;
    out->name = record.UserName();
    out->password = record.Password();
    out->smtp_login = record.SmtpLogin();
    out->allowed_addresses = record.AllowedAddresses();
    out->text_only = record.WebMenuRights() == kTextOnlyWebMenu;
    return quibdll::Lookup::kFound;
  }
  quibdll::Lookup FindProvider(std::string_view name, SmtpProvider* out) override {
    quibdll::VaspAccountRecord record;
    // An empty name never reaches the store and counts as not found.
    const quibdll::Lookup found =
        name.empty() ? quibdll::Lookup::kNotFound : quibdll::VASPLookUpUser(name, record);
    if (found == quibdll::Lookup::kFailed) {
      DebugLogF(kTag, "Provider store failure looking up %s", common::PrintableText(name).c_str());
    }
    if (found != quibdll::Lookup::kFound) return found;
    out->password = record.Password();
    out->smtp_access = record.SmtpAccess();
    out->allowed_addresses = record.AllowedAddresses();
    out->sender = record.DefaultSender();
    out->fixed_sender = record.ForceSender();
    return quibdll::Lookup::kFound;
  }
  quibdll::Lookup IsMmsUser(std::string_view number) override {
    quibdll::MmsUserRecord record;
    // An empty number is not found without a store lookup; IsMmsUser and FindAlias treat empty
    // input this way.
    return number.empty() ? quibdll::Lookup::kNotFound : quibdll::QuibLookUpUser(number, record);
  }
  quibdll::Lookup FindAlias(std::string_view alias, std::string* number) override {
    return alias.empty() ? quibdll::Lookup::kNotFound : quibdll::QuibLookUpAlias(alias, *number);
  }
  std::string NormalizeToDefaultCountry(std::string_view name) override { return NumberInHomeCountry(name); }
  // Scans User1, User2, … of AuthEMailSMS or AuthEMail, stopping at the first empty entry or the
  // 10000th. Each entry is "pattern" or "pattern,user"; the first pattern that matches wins, and
  // user gets the text after the comma with leading spaces dropped, or stays empty. Example: "x,
  // ann" whose x matches the address gives user "ann".
  bool MatchSenderList(bool sms_list, std::string_view address, std::string* user) override {
    const char* section = sms_list ? "AuthEMailSMS" : "AuthEMail";
    for (unsigned n = 1; n <= kMaxSenderListEntries; ++n) {
      std::string value =
          pradlo::QuibIniGetProfileString(section, "User" + std::to_string(n), "");
      if (value.empty()) break;
      size_t comma = value.find(',');
      // With no comma, substr up to npos takes the whole entry as the pattern.
      std::string pattern = value.substr(0, comma);
      if (!CheckPatternMatch(pattern, address)) continue;
      user->clear();
      if (comma != std::string::npos) {
        size_t start = value.find_first_not_of(' ', comma + 1);
        if (start != std::string::npos) *user = value.substr(start);
      }
      return true;
    }
    return false;
  }
  bool ReadDistributionList(std::string_view auth_user, std::string_view name,
                            std::string* text) override {
    // Example: auth_user "ann", name "team" reads DLists/ann/team.TXT under the data directory;
    // with no auth_user, DLists/team.TXT.
    std::string path = pradlo::GetProgramDataDirectory() + "DLists/";
    if (!auth_user.empty()) path.append(auth_user).append("/");
    path.append(name).append(".TXT");
    return plat::ReadWholeFile(path, *text);
  }
  bool RouteRecipient(std::string_view auth_user, std::string& recipient, std::string_view sender,
                      std::string_view sender_override) override {
    // The recipient is passed by reference, so routing may rewrite it for the caller.
    return MMSRoutingCallback(auth_user, recipient, sender, sender_override, 0);
  }
  // Checks only: the message is counted where it is taken on.
  SmtpCheck CheckProviderRecipient(std::string_view auth_user, std::string_view recipient,
                                   uint32_t count, std::string_view sender) override {
    SmtpCheck check;
    // The quota is checked before the pre-authorisation; && stops at the first failure, whose text
    // is left in check.error.
    check.ok = CheckMmsMessageQuota(auth_user, count, true, &check.error) &&
               MMSPreAuthCallback("MMSSend", auth_user, recipient, count, 0, sender, "",
                                  &check.error);
    return check;
  }
  SmtpCheck CheckAccountRecipients(std::string_view auth_user, uint32_t count) override {
    SmtpCheck check;
    // Message quota, then pre-authorisation, then credit, stopping at the first failure; the
    // credit step passes when AdjustCreditUnits returns zero or more.
    check.ok = CheckMessageQuota(auth_user, count, true, &check.error) &&
               SMSPreAuthCallback("SMSSend", auth_user, "", count, &check.error) &&
               AdjustCreditUnits(auth_user, &check.error, count, true) >= 0;
    return check;
  }
  SmtpCheck CheckUnauthenticatedRecipient(std::string_view recipient,
                                          std::string_view sender) override {
    // The recipient's own quota: the user without the route suffix.
    std::string_view user = recipient.substr(0, recipient.find('/'));
    SmtpCheck check;
    const QuotaCheck quota = CheckMmsUserQuota(user, 1, true, &check.error);
    // Only a store failure is marked temporary, so it is told apart from a quota refusal; the
    // pre-authorisation runs only when the quota allowed the message.
    check.temporary = quota == QuotaCheck::kStoreFailed;
    check.ok = quota == QuotaCheck::kAllowed &&
               MMSPreAuthCallback("MMSEMail", sender, recipient, 1, 0, "", "", &check.error);
    return check;
  }
  void LogRejected(std::string_view client, std::string_view sender,
                   std::string_view recipient) override {
    LogQuibTransaction("SMTPIN", client, sender, recipient, "REJECTED", "REJECTED", 0);
  }
  void LogStoreFailure(std::string_view client, std::string_view sender, std::string_view recipient,
                       std::string_view store) override {
    // %.*s with an explicit length, because a string_view need not end in a NUL.
    DebugLogF(kTag, "%.*s store failure looking up recipient %s; deferred", static_cast<int>(store.size()),
              store.data(), common::PrintableText(recipient).c_str());
    LogQuibTransaction("SMTPIN", client, sender, recipient, "User Store Failure", "DEFERRED", 0);
  }
  SmtpCheck TakeOn(std::string_view text, std::string_view account, uint32_t count,
                   std::string* path) override {
    SmtpCheck taken;
    // The count is flushed with the file, in one wait.
    common::ChargeFlushes charges;
    // An empty account or a zero count skips the quota; otherwise a provider account is counted
    // against the provider quota and any other against the message quota, each with false where
    // the check-only calls above pass true.
    if (!account.empty() && count > 0 &&
        !(IsVaspAccount(account) ? CheckVaspMessageQuota(account, count, false, &taken.error)
                                 : CheckMessageQuota(account, count, false, &taken.error))) {
      charges.Undo();  // a provider's count whose credit then refused
      taken.ok = false;
      return taken;
    }
    // When the file cannot be published, the charges are undone and the mail is refused with
    // "Insufficient Memory"; on success, taken is returned as constructed.
    if (!PublishInboundMailFile(text, *path)) {
      charges.Undo();
      return {false, "Insufficient Memory", true};
    }
    return taken;
  }
  std::string Now() override { return common::FormatRfc822Date(); }
};

// Logs the reply, then sends it with CRLF appended; false on a failed send, which ends the
// connection loop.
bool SendReply(plat::Socket socket, const std::string& reply) {
  DebugLog(kTag, reply.c_str());
  return common::SendData(socket, nullptr, reply + "\r\n");
}

// The SMTP logins' brake on guessing (common/web/login_door.h).
common::LoginFailures& SmtpLoginFailures() {
  // A function-local static: one instance, built once and shared by every connection thread.
  static common::LoginFailures failures(common::AddressBrake::RefuseWhileHeld);
  return failures;
}

// The mail data all sessions hold at once.
common::ByteBudget& SmtpDataBudget() {
  // One budget built once and shared by every session, so all bodies in flight are counted
  // together.
  static common::ByteBudget budget(kSmtpDataBudgetBytes, kUncountedSmtpDataBytes);
  return budget;
}

}  // namespace

// Read again for each connection; the SMS domains are read only when SMSEMail is a yes value, and
// stay empty otherwise.
SmtpServerSettings ReadSmtpServerSettings() {
  SmtpServerSettings settings;
  settings.require_auth = Settings().SMTPRequireAuth;
  settings.host_name = GetHostName();
  AppendDomainWithAliases("DomainName", settings.mms_domains);
  if (IsYes(QuibSetting("SMSEMail"))) AppendDomainWithAliases("SMSDomainName", settings.sms_domains);
  settings.system_users = Settings().SystemUsers;
  settings.auto_bcc = QuibSetting("AutoBCC");
  return settings;
}

void ThreadProcessConnectionSMTP(plat::Socket socket, uint32_t peer_address) {
  ThreadFrame frame("ThreadProcessConnection");
  const std::string client = plat::AddressText(peer_address);
  DebugLogF(kTag, "Processing SMTP connection from %s...", client.c_str());
  const SmtpServerSettings settings = ReadSmtpServerSettings();
  // The address authenticates the client only when the allow list is non-empty and contains it.
  const bool address_authenticated =
      !Settings().SMTPIPAddressList.empty() && IsSMTPIPAddressAllowed(client);
  StoreSmtpLookups lookups;
  SmtpServerSession session(lookups, settings, client, address_authenticated);
  LineReader reader(socket);
  SmtpServerSession::Step step = session.Start();
  // When the greeting cannot be sent, open is false and the loop never runs.
  bool open = SendReply(socket, step.reply);
  // From the answer that opens the data (a recipient was accepted) to the
  // answer to the data, this session's mail is on its way: a flush starting
  // meanwhile waits a little for its file, so the mails of several sessions
  // share one flush. A session that only holds recipients holds no flush.
  std::optional<common::ExpectedPublication> expected;
  while (open && step.next != SmtpServerSession::Next::kClose && !common::StopRequested()) {
    if (step.next == SmtpServerSession::Next::kData) {
      std::string body;
      bool too_large = false;
      // The body's share of the sessions' budget, held until its file is
      // written.
      common::BudgetShare share(SmtpDataBudget());
      // The idle limit of each read, and the same time for the whole message.
      if (reader.WaitForResponseMultiLinePOP3(body, kDataSeconds, &too_large, kMaxDotBlockBytes, false,
                                              kDataSeconds, &share) != 1) {
        // A failed or timed-out data read ends the connection with no answer to the data.
        break;
      }
      DebugLogF(kTag, "Message received %lu bytes ... processing ...",
                static_cast<unsigned long>(body.size()));
      // The session gets the body, whether it overran the size limit, and whether the shared
      // budget refused its share.
      step = session.OnData(body, too_large, share.refused());
      expected.reset();
    } else {
      std::string line;
      // A failed or timed-out line read ends the connection.
      if (reader.WaitForResponsePOP3(line, kCommandSeconds) != 1) break;
      // The answers to the login prompts are credentials: not logged.
      DebugLog(kTag, step.next == SmtpServerSession::Next::kCommand ? line.c_str() : "*****");
      // A password goes through the brake on guessing, per address across
      // connections and per account: a wrong one is answered late (at least
      // the session's own growing pause), unless the client leaves first,
      // and meanwhile the name's other logins from the address are refused
      // unchecked.
      if (step.next != SmtpServerSession::Next::kAuthPassword) {
        step = session.OnLine(std::move(line));
      } else {
        // The name is taken before OnLine consumes the answer, so the brake keys on the login
        // being answered.
        common::LoginDoor door{SmtpLoginFailures(), kTag, "", false, client, socket};
        const std::string name = session.login_user();
        // The callback answers true for a login, false for a wrong password and nullopt when the
        // account store failed, so the door can tell a store failure from a wrong guess.
        const common::LoginCheck check = common::CheckDoorLogin(door, name, false, [&]() -> std::optional<bool> {
          step = session.OnLine(std::move(line));
          // The session's own growing pause is handed to the door as its least delay for a wrong
          // answer.
          door.least_delay_seconds = step.delay_seconds;
          if (session.authenticated()) return true;
          if (session.auth_store_failed()) return std::nullopt;
          return false;
        });
        if (check == common::LoginCheck::Refused || check == common::LoginCheck::Busy) {
          // On Refused or Busy the callback may not have run, so step could still hold the prompt;
          // OnRefusedPassword gives the answer instead, telling Busy apart.
          step = session.OnRefusedPassword(check == common::LoginCheck::Busy);
        }
        step.delay_seconds = 0;  // a wrong answer has been held back already
      }
    }
    // The expectation is created once when the mail goes on its way and kept across later steps
    // until the session says it is no longer on its way.
    if (!session.MailOnItsWay(step)) {
      expected.reset();
    } else if (!expected) {
      expected.emplace();
    }
    if (!step.log.empty()) DebugLog(kTag, step.log.c_str());
    // A failed send closes the loop; an empty reply sends nothing and reads again.
    if (!step.reply.empty()) open = SendReply(socket, step.reply);
  }
  common::CloseConnectionGracefully(socket);
  DebugLog(kTag, "Closing SMTP Connection");
}

}  // namespace relay
