// The relay's SMTP server: one connection's dialogue. Other relays (MM4),
// mail servers, mail clients and application providers hand mail in here;
// every accepted message becomes one InboundMailQueueFile in QUIBIN/
// (mail_files.h), durable before "250 Message Accepted" goes out, an SMS
// account's or a provider's mail counted against its quota in the same
// step. Nothing is delivered here: the inbound mail router reads QUIBIN/.
//
// SmtpServerSession decides, line by line, over an interface of lookups
// (accounts, users, aliases, lists, checks, the publisher), so its tests
// and fuzzer need no stores. ThreadProcessConnectionSMTP runs it on a socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/quibdll/quibdll.h"
#include "platform/socket.h"

namespace relay {

// Ends text at its first character below code 32.
void CutAtControlChar(std::string& text);
// Keeps the decimal digits of text, and one leading "+".
void CleanPhoneNumber(std::string& text);

// An SMS account of the gateway, as the server sees it.
struct SmtpSmsAccount {
  std::string name;  // the record's spelling
  std::string password;
  bool smtp_login = false;
  std::string allowed_addresses;  // empty: any client
  bool text_only = false;         // the web-options byte 177
};
// An application-provider account.
struct SmtpProvider {
  std::string password;
  bool smtp_access = false;
  std::string allowed_addresses;
  std::string sender;  // the configured sender address
  bool fixed_sender = false;
};
// A refusal of a quota, credit or pre-authorisation check.
struct SmtpCheck {
  bool ok = true;
  std::string error;  // replied as "551 " + error
  bool temporary = false;  // with !ok: replied as "451 " + error instead
};

// What the session asks of the stores, the settings' lists and the checks.
class SmtpLookups {
 public:
  virtual ~SmtpLookups() = default;
  // kFailed when the account store could not be read or is damaged.
  virtual quibdll::Lookup FindSmsAccount(std::string_view name, SmtpSmsAccount* out) = 0;
  // kFailed when the provider store could not be read or is damaged.
  virtual quibdll::Lookup FindProvider(std::string_view name, SmtpProvider* out) = 0;
  // kFailed when the user store could not be read.
  virtual quibdll::Lookup IsMmsUser(std::string_view number) = 0;
  // The owner's number of an alias.
  virtual quibdll::Lookup FindAlias(std::string_view alias, std::string* number) = 0;
  // name in international form against the default country code; empty
  // when none is set.
  virtual std::string NormalizeToDefaultCountry(std::string_view name) = 0;
  // [AuthEMailSMS] (sms_list) or [AuthEMail]: the first entry whose pattern
  // matches address; *user gets its user part (empty when none).
  virtual bool MatchSenderList(bool sms_list, std::string_view address, std::string* user) = 0;
  // The text of DLists/[<auth_user>/]<name>.TXT; false when missing.
  virtual bool ReadDistributionList(std::string_view auth_user, std::string_view name,
                                    std::string* text) = 0;
  // The MMS routing callback; may extend recipient with a "/TYPE=" suffix.
  // False, recipient unchanged, when the user store could not tell whether
  // it is local: the recipient is deferred (451), never routed away.
  virtual bool RouteRecipient(std::string_view auth_user, std::string& recipient,
                              std::string_view sender, std::string_view sender_override) = 0;
  // Check-only quota and pre-authorisation at RCPT (nothing is counted
  // here; an SMS account's and a provider's mail is counted by TakeOn, an
  // unauthenticated sender's where the router hands it on).
  virtual SmtpCheck CheckProviderRecipient(std::string_view auth_user, std::string_view recipient,
                                           uint32_t count, std::string_view sender) = 0;
  virtual SmtpCheck CheckAccountRecipients(std::string_view auth_user, uint32_t count) = 0;
  virtual SmtpCheck CheckUnauthenticatedRecipient(std::string_view recipient,
                                                  std::string_view sender) = 0;
  // "SMTPIN" transaction records of refused recipients.
  virtual void LogRejected(std::string_view client, std::string_view sender,
                           std::string_view recipient) = 0;
  // The record of a recipient refused for now because a store could not be
  // read: store names it for the log ("MMS user", "Account").
  virtual void LogStoreFailure(std::string_view client, std::string_view sender,
                               std::string_view recipient, std::string_view store) = 0;
  // Takes a mail on: publishes its QUIBIN/ file, durable before it
  // returns. With an account (an SMS account, or "VASP:<name>" for a
  // provider, whose credit is charged with its quota) and a count, the
  // account first counts count messages, check and count in one step
  // under its counter's lock, so that mails accepted at once cannot pass
  // the limit together: a refusal publishes nothing and counts nothing
  // (its text in the result's error); a file that cannot be written takes
  // the count back ("451 Insufficient Memory"). The count is durable with
  // the file.
  virtual SmtpCheck TakeOn(std::string_view text, std::string_view account, uint32_t count,
                           std::string* path) = 0;
  // The local date and time in RFC 822 form for the "Received:" line.
  virtual std::string Now() = 0;
};

// The settings the dialogue reads.
struct SmtpServerSettings {
  bool require_auth = false;
  std::string host_name;                   // HostName
  std::vector<std::string> mms_domains;    // DomainName, DomainNameAlias1..10
  std::vector<std::string> sms_domains;    // with SMSEMail: SMSDomainName and its aliases
  std::vector<std::string> system_users;   // SystemUser1..100
  std::string auto_bcc;
};
// From [QUIB] of QUIB.INI and the relay's settings record.
SmtpServerSettings ReadSmtpServerSettings();

// The bytes of mail data all sessions may hold at once, counted as they
// arrive: a session whose data would pass it reads its data on to the end,
// dropping it, and is answered 452 (one session alone is always read up to
// kMaxDotBlockBytes). Data of up to kUncountedSmtpDataBytes is not counted.
inline constexpr size_t kSmtpDataBudgetBytes = 64u * 1024 * 1024;
inline constexpr size_t kUncountedSmtpDataBytes = 64u * 1024;

// The recipient limit of one message.
inline constexpr size_t kMaxSmtpRecipients = 1000000;

class SmtpServerSession {
 public:
  enum class Next {
    kCommand,       // read the next command line
    kAuthUser,      // read the AUTH LOGIN user name
    kAuthPassword,  // read the AUTH LOGIN password
    kData,          // read the message to its "." line (DATA)
    kClose,         // end the connection
  };
  struct Step {
    Step() = default;
    Step(std::string text, Next then = Next::kCommand, uint32_t delay = 0)
        : reply(std::move(text)), next(then), delay_seconds(delay) {}
    std::string reply;           // lines without the last CR LF; empty: none
    Next next = Next::kCommand;
    uint32_t delay_seconds = 0;  // wait before the reply (failed logins)
    std::string log;             // a line for the debug log, when not empty
  };

  // address_authenticated: the client matched SMTPIPAddressList.
  SmtpServerSession(SmtpLookups& lookups, const SmtpServerSettings& settings,
                    std::string client_address, bool address_authenticated);

  // The reply to the connect.
  Step Start();
  // One line as read (without its line end), for what next asked.
  Step OnLine(std::string line);
  // The AUTH LOGIN password due next (next was kAuthPassword) refused
  // without being checked, while a wrong answer to its name from this
  // address is held back: answered as a wrong password, or for_now (its
  // check could not be had in time) as a temporary failure ("454 ...");
  // not counted here.
  Step OnRefusedPassword(bool for_now = false);
  // The message of a DATA (as received, dots as sent); too_large: it was
  // read to its end and discarded; over_budget: so, because the data of
  // all sessions already held what they may (kSmtpDataBudgetBytes).
  Step OnData(std::string_view body, bool too_large, bool over_budget = false);

  // True when step (this session's last) opens the data of a mail with an
  // accepted recipient: from then to the answer to the data the mail is on
  // its way to the queue (the group flush may wait for it). A session that
  // only holds recipients, or has none, is not.
  bool MailOnItsWay(const Step& step) const {
    return step.next == Next::kData && !recipients_.empty();
  }

  // For tests: the recipients held and the envelope fields.
  const std::vector<std::string>& recipients() const { return recipients_; }
  const std::string& auth_user() const { return auth_user_; }
  const std::string& sender_override() const { return sender_override_; }
  bool authenticated() const { return authenticated_; }
  // The user name of the last AUTH LOGIN.
  const std::string& login_user() const { return user_; }
  // The last AUTH LOGIN was answered for now because the account store
  // could not be read ("454 ..."): no wrong password to count.
  bool auth_store_failed() const { return auth_store_failed_; }
  bool sms_only() const { return sms_only_; }

 private:
  Step OnCommand(std::string line);
  Step Auth(std::string_view argument);
  Step FinishAuth();
  Step MailFrom(std::string_view argument);
  Step RcptTo(std::string_view argument);
  Step ExpandList(std::string_view name, const char* prefix, std::string_view address);
  Step Reject(std::string_view recipient, const char* reply);
  void Reset();
  bool IsMmsDomain(std::string_view domain) const;

  SmtpLookups& lookups_;
  const SmtpServerSettings& settings_;
  std::string client_;
  std::string greeting_name_;
  std::string envelope_sender_;
  std::string sender_;
  std::string auth_user_;
  std::string user_;
  std::string password_;
  std::string sender_override_;
  bool authenticated_ = false;
  bool provider_ = false;
  bool list_authorised_ = false;
  bool sms_only_ = false;
  bool fixed_sender_ = false;
  bool auth_store_failed_ = false;
  uint32_t failures_ = 0;
  std::string auth_stage_;  // "user" or "password" while AUTH LOGIN asks
  std::vector<std::string> recipients_;
  // The recipients held that the account's checks passed and that count
  // against it (SMS account or provider): the messages the mail counts
  // against its quota when it is taken on.
  uint32_t account_counted_ = 0;
};

// The connection thread body: serves socket (peer in network order) to its
// end and closes it.
void ThreadProcessConnectionSMTP(plat::Socket socket, uint32_t peer_address);

}  // namespace relay
