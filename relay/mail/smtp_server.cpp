// The SMTP server's dialogue: commands, authentication, the recipient
// decision and the message file.
#include "relay/mail/smtp_server.h"

#include <algorithm>

#include "common/digest/base64.h"
#include "common/runtime/ip_lists.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "relay/mail/mail_files.h"
#include "relay/mms/addresses.h"
#include "relay/net/line_reader.h"

namespace relay {
namespace {

// Longer values are cut to these lengths, not refused: the HELO/EHLO name, the MAIL FROM argument,
// the sender address taken from it and a decoded AUTH LOGIN answer.
constexpr size_t kMaxGreetingName = 149;
constexpr size_t kMaxEnvelopeSender = 249;
constexpr size_t kMaxSender = 511;
constexpr size_t kMaxAuthText = 250;
// FinishAuth multiplies this by the count of failed logins in a row, so the third wrong login is
// answered after 15 seconds. A successful login sets the count back to zero.
constexpr uint32_t kFailureDelaySeconds = 5;
// The answer to a login that cannot be decided now (the account store).
constexpr char kAuthForNowReply[] = "454 Account store failure, try again later";

// Skips only spaces and tabs. In OnCommand and DecodeAuthText, CutAtControlChar has already ended
// the text at its first control character.
std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// An optional single leading "+" followed by at least one digit. For example, "+4477" passes,
// while "+", "" and "44-77" do not.
bool IsNumberName(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// Compares without regard to case. An empty entry never matches, so an unset slot in a domain list
// cannot accept an address with an empty domain.
bool InList(std::string_view domain, const std::vector<std::string>& list) {
  return std::any_of(list.begin(), list.end(), [domain](const std::string& entry) {
    return !entry.empty() && common::EqualsNoCase(domain, entry);
  });
}

// Cuts name at the first word (any case); true when it was there.
bool CutAt(std::string& name, std::string_view word) {
  // Subtracting the word's length from the index that FindNoCase returns gives the start of the
  // match. Everything from there to the end is dropped, so "4477.sms.x" cut at ".sms" leaves
  // "4477".
  size_t after = common::FindNoCase(name, word);
  if (after == common::kNone) return false;
  name.erase(after - word.size());
  return true;
}

// Control characters are cut first, so a stray CR never reaches the base64 decoder. At most
// kMaxAuthText decoded bytes are kept as the user name or password.
std::string DecodeAuthText(std::string line) {
  CutAtControlChar(line);
  std::vector<uint8_t> bytes = common::Base64Decode(SkipBlanks(line));
  std::string text(bytes.begin(), bytes.end());
  if (text.size() > kMaxAuthText) text.resize(kMaxAuthText);
  return text;
}

// When several tags are set, SMS wins over WAPP and WAPP wins over SMSP. The empty result lets
// RcptTo mark mailbox and remote mail with its own prefixes instead.
const char* MarkPrefix(bool sms, bool wapp, bool smsp) {
  if (sms) return "SMS:";
  if (wapp) return "WAPP:";
  if (smsp) return "SMSP:";
  return "";
}

}  // namespace

// Any byte below 32 ends the text, tab and CR included. The unsigned cast keeps bytes of 128 and
// above, so they are not taken for control characters.
void CutAtControlChar(std::string& text) {
  auto control = std::find_if(text.begin(), text.end(),
                              [](char c) { return static_cast<unsigned char>(c) < 32; });
  text.erase(control, text.end());
}

// Keeps digits, plus a "+" only at index 0 of the input. For example, "+44 (0)20-7" becomes
// "+440207", while " +44" becomes "44" because its "+" is at index 1.
void CleanPhoneNumber(std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((c >= '0' && c <= '9') || (c == '+' && i == 0)) out += c;
  }
  text.swap(out);
}

// A session starts authenticated in two ways. Through the address list it has no account identity,
// and auth_user_ stays empty. Through a password-less provider record keyed by the client's
// address it takes that provider's sender, and auth_user_ becomes "VASP:" plus the address. A
// failed provider lookup leaves the session unauthenticated, and AUTH is still possible.
SmtpServerSession::SmtpServerSession(SmtpLookups& lookups, const SmtpServerSettings& settings,
                                     std::string client_address, bool address_authenticated)
    : lookups_(lookups), settings_(settings), client_(std::move(client_address)) {
  if (address_authenticated) {
    authenticated_ = true;
    return;
  }
  SmtpProvider provider;
  if (lookups_.FindProvider(client_, &provider) == quibdll::Lookup::kFound && provider.password.empty() &&
      provider.smtp_access) {
    authenticated_ = true;
    provider_ = true;
    auth_user_ = "VASP:" + client_;
    sender_ = provider.sender;
    fixed_sender_ = provider.fixed_sender;
  }
}

SmtpServerSession::Step SmtpServerSession::Start() { return {"220 SMTP Ready"}; }

SmtpServerSession::Step SmtpServerSession::OnLine(std::string line) {
  // The answers to the AUTH LOGIN prompts come here first.
  if (!auth_stage_.empty()) {
    // The stage is copied and cleared before it is used, so no prompt is left pending whatever
    // happens next. Any stage other than "user" takes the line as the password.
    std::string stage = auth_stage_;
    auth_stage_.clear();
    if (stage == "user") {
      user_ = DecodeAuthText(std::move(line));
      auth_stage_ = "password";
      return {"334 " + common::Base64EncodeString("Password:"), Next::kAuthPassword};
    }
    password_ = DecodeAuthText(std::move(line));
    return FinishAuth();
  }
  return OnCommand(std::move(line));
}

// The prompt state and the password are dropped. failures_ is left untouched, because the caller
// counts this refusal.
SmtpServerSession::Step SmtpServerSession::OnRefusedPassword(bool for_now) {
  auth_stage_.clear();
  password_.clear();
  return {for_now ? kAuthForNowReply : "535 Authentication Failed"};
}

// Verbs are matched by case-insensitive prefix, so "HELOX" is taken as HELO. substr skips exactly
// the verb's length before the argument.
SmtpServerSession::Step SmtpServerSession::OnCommand(std::string line) {
  CutAtControlChar(line);
  std::string_view command = SkipBlanks(line);
  auto is = [command](std::string_view word) { return common::StartsWithNoCase(command, word); };
  if (is("HELO") || is("EHLO")) {
    greeting_name_ = std::string(SkipBlanks(command.substr(4)).substr(0, kMaxGreetingName));
    if (is("HELO")) return {"250 Ok"};
    // Multi-line reply: "250-" marks continuation lines and "250 " marks the last one. LOGIN is
    // the only authentication offered.
    return {"250-Ok\r\n250-AUTH LOGIN\r\n250 HELP"};
  }
  if (is("AUTH")) return Auth(SkipBlanks(command.substr(4)));
  if (is("MAIL FROM:")) return MailFrom(SkipBlanks(command.substr(10)));
  if (is("RCPT TO:")) return RcptTo(SkipBlanks(command.substr(8)));
  if (is("DATA")) {
    // AutoBCC alone never makes a message.
    if (recipients_.empty()) return {"503 Invalid sequence, no recipients (RCPT TO) specified"};
    // The BCC entry is added only after the empty check. It bypasses routing and the quota checks,
    // does not raise account_counted_, and is skipped when the recipient limit is reached.
    std::string bcc = settings_.auto_bcc;
    while (!bcc.empty() && (bcc.back() == ' ' || bcc.back() == '\t')) bcc.pop_back();
    if (!bcc.empty() && recipients_.size() < kMaxSmtpRecipients) recipients_.push_back("BCC: " + bcc);
    return {"354 Ok, end with \".\" on a new line...", Next::kData};
  }
  if (is("VRFY")) return {"252 Argument not checked"};
  if (is("HELP")) return {"250 Help?!?! You're asking the wrong guy."};
  if (is("NOOP")) return {"250 Ok, thanks for wasting my time."};
  if (is("RSET")) {
    Reset();
    return {"250 Ok"};
  }
  if (is("QUIT")) return {"221 Goodbye", Next::kClose};
  return {"500 Unknown command"};
}

// Keeps a provider's fixed sender. Authentication gained from a sender list in MAIL FROM is
// withdrawn here, whereas a login or address authorisation survives RSET.
void SmtpServerSession::Reset() {
  if (!fixed_sender_) sender_.clear();
  recipients_.clear();
  account_counted_ = 0;
  sender_override_.clear();
  sms_only_ = false;
  if (list_authorised_) {
    list_authorised_ = false;
    provider_ = false;
    authenticated_ = false;
  }
}

SmtpServerSession::Step SmtpServerSession::Auth(std::string_view argument) {
  if (!common::StartsWithNoCase(argument, "LOGIN")) {
    return {"504 Unrecognised authentication type"};
  }
  // A new AUTH wipes every identity first, including one from the address list or a sender list. A
  // failed login therefore leaves the session unauthenticated.
  auth_user_.clear();
  user_.clear();
  password_.clear();
  list_authorised_ = false;
  sms_only_ = false;
  fixed_sender_ = false;
  provider_ = false;
  authenticated_ = false;
  auth_store_failed_ = false;
  // Text after "LOGIN" is the base64 user name (the initial-response form), so the Username prompt
  // is skipped.
  std::string_view initial = SkipBlanks(argument.substr(5));
  if (initial.empty()) {
    auth_stage_ = "user";
    return {"334 " + common::Base64EncodeString("Username:"), Next::kAuthUser};
  }
  user_ = DecodeAuthText(std::string(initial));
  auth_stage_ = "password";
  return {"334 " + common::Base64EncodeString("Password:"), Next::kAuthPassword};
}

// Tries, in order: a provider by the given name, then a password-less provider keyed by the
// client's address, then an SMS account. A store failure at any step answers 454 without counting
// a failure.
SmtpServerSession::Step SmtpServerSession::FinishAuth() {
  SmtpProvider provider;
  // A provider store that cannot be read judges nobody: the name may be a
  // provider's, so it is not tried as an SMS account either.
  quibdll::Lookup found_provider = lookups_.FindProvider(user_, &provider);
  if (found_provider == quibdll::Lookup::kFound) {
    // Needs the password (compared without case), SMTP access, and the client's address when an
    // allowed list is set.
    provider_ = common::EqualsNoCase(password_, provider.password) && provider.smtp_access &&
                (provider.allowed_addresses.empty() ||
                 common::IsAddressAllowed(client_, provider.allowed_addresses));
  } else if (found_provider == quibdll::Lookup::kNotFound) {
    // Reached only when no provider has the given name. The client address's record then decides,
    // whatever password was given, and auth_user_ is built from the given name.
    found_provider = lookups_.FindProvider(client_, &provider);
    if (found_provider == quibdll::Lookup::kFound) provider_ = provider.password.empty() && provider.smtp_access;
  }
  if (found_provider == quibdll::Lookup::kFailed) {
    auth_store_failed_ = true;
    return {kAuthForNowReply};
  }
  if (provider_) {
    authenticated_ = true;
    sender_ = provider.sender;
    fixed_sender_ = provider.fixed_sender;
    auth_user_ = "VASP:" + user_;
  } else {
    SmtpSmsAccount account;
    const quibdll::Lookup found = lookups_.FindSmsAccount(user_, &account);
    if (found == quibdll::Lookup::kFailed) {
      auth_store_failed_ = true;
      return {kAuthForNowReply};
    }
    // The password match ignores case. A text-only account makes every later recipient SMS.
    if (found == quibdll::Lookup::kFound && account.smtp_login &&
        common::EqualsNoCase(password_, account.password) &&
        (account.allowed_addresses.empty() ||
         common::IsAddressAllowed(client_, account.allowed_addresses))) {
      authenticated_ = true;
      auth_user_ = account.name;
      sms_only_ = account.text_only;
    }
  }
  if (authenticated_) {
    failures_ = 0;
    return {"235 Ok"};
  }
  ++failures_;
  // The connection stays in command mode. For example, the second wrong login in a row is answered
  // after 10 seconds.
  return {"535 Authentication Failed", Next::kCommand, failures_ * kFailureDelaySeconds};
}

// Recipients already held are kept. An unauthenticated sender matching a sender list is
// authorised, with the SMS list checked first. A match only there makes the session SMS-only, and
// that list's user name takes precedence over the MMS list's.
SmtpServerSession::Step SmtpServerSession::MailFrom(std::string_view argument) {
  envelope_sender_ = std::string(argument.substr(0, kMaxEnvelopeSender));
  std::string address = ExtractAddressSpec(envelope_sender_);
  if (!fixed_sender_) sender_ = address.substr(0, kMaxSender);
  if (!authenticated_) {
    std::string user;
    if (lookups_.MatchSenderList(true, address, &user)) {
      authenticated_ = true;
      list_authorised_ = true;
      if (!user.empty()) sender_override_ = user;
      std::string mms_user;
      bool also_mms = lookups_.MatchSenderList(false, address, &mms_user);
      if (also_mms && sender_override_.empty()) sender_override_ = mms_user;
      if (!also_mms) sms_only_ = true;
    } else if (lookups_.MatchSenderList(false, address, &user)) {
      authenticated_ = true;
      list_authorised_ = true;
      if (!user.empty()) sender_override_ = user;
    }
  }
  return {"250 Ok"};
}

// SMS domains are left out, so the mailbox lookup in RcptTo runs only for a bare name, an MMS
// domain or the host name.
bool SmtpServerSession::IsMmsDomain(std::string_view domain) const {
  return InList(domain, settings_.mms_domains) ||
         (!settings_.host_name.empty() && common::EqualsNoCase(domain, settings_.host_name));
}

// Every 550 recipient refusal is logged with the client and sender before the reply.
SmtpServerSession::Step SmtpServerSession::Reject(std::string_view recipient, const char* reply) {
  lookups_.LogRejected(client_, sender_, recipient);
  return {reply};
}

SmtpServerSession::Step SmtpServerSession::RcptTo(std::string_view argument) {
  const std::string address = ExtractAddressSpec(argument);
  bool sms = sms_only_, wapp = false, smsp = false, local_email = false, remote_email = false;
  const size_t at = address.find('@');
  const std::string local_part = address.substr(0, at);
  const std::string domain = at == std::string::npos ? "" : address.substr(at + 1);

  // A local mailbox is open to anyone. An account store that cannot be
  // read decides nothing: the name may be a mailbox, whose mail must not go
  // elsewhere, so the sender is told to try again later.
  bool accepted = false;
  std::string name = address;
  SmtpSmsAccount account;
  // Without "@", local_part is the whole address and domain is empty.
  const quibdll::Lookup mailbox = domain.empty() || IsMmsDomain(domain)
                                      ? lookups_.FindSmsAccount(local_part, &account)
                                      : quibdll::Lookup::kNotFound;
  if (mailbox == quibdll::Lookup::kFailed) {
    lookups_.LogStoreFailure(client_, sender_, address, "Account");
    return {"451 User store failure, try again later"};
  }
  // A local mailbox is accepted even when authentication is required. An account without SMTP
  // login is not a mailbox and falls through to the other checks.
  if (mailbox == quibdll::Lookup::kFound && account.smtp_login) {
    accepted = true;
    local_email = true;
    name = account.name;
  }
  if (!accepted && settings_.require_auth && !authenticated_) {
    return Reject(address, "550 Sender not authorised, authentication required");
  }

  bool is_local = false;
  if (!accepted) {
    if (domain.empty() || InList(domain, settings_.mms_domains)) {
      is_local = true;
    } else if (InList(domain, settings_.sms_domains)) {
      is_local = true;
      sms = true;
    } else if (!settings_.host_name.empty() && common::EqualsNoCase(domain, settings_.host_name)) {
      is_local = true;
    }
  }
  if (is_local) {
    // For example, "sms.4477.wappush" becomes "4477" with sms set, while "mms.4477.wappush"
    // becomes "4477" with wapp set. The WAPP and SMSP tags are ignored for an SMS-only session.
    name = local_part;
    if (common::StartsWithNoCase(name, "sms.")) {
      name.erase(0, 4);
      sms = true;
    }
    if (CutAt(name, ".sms")) sms = true;
    if (common::StartsWithNoCase(name, "mms.")) name.erase(0, 4);
    CutAt(name, ".mms");
    if (CutAt(name, ".wappush") && !sms_only_) wapp = true;
    if (CutAt(name, "/TYPE=WAPP") && !sms_only_) wapp = true;
    if (CutAt(name, "/TYPE=SMSP") && !sms_only_) smsp = true;
    CutAt(name, "/TYPE=PLMN");

    // A user store that cannot be read decides nothing: the recipient may
    // be one of its users, so the sender is told to try again later.
    bool store_failed = false;
    // Records a store failure from any lookup. The branches run in order, so the failure answers
    // 451 only when no later branch accepts the name.
    auto found = [&](quibdll::Lookup answer) {
      if (answer == quibdll::Lookup::kFailed) store_failed = true;
      return answer == quibdll::Lookup::kFound;
    };
    std::string target;
    if (found(lookups_.FindAlias(name, &target)) && found(lookups_.IsMmsUser(target))) {
      name = target;
      accepted = true;
    } else if (found(lookups_.IsMmsUser(name))) {
      accepted = true;
    } else if (!name.empty() && name[0] != '+' && found(lookups_.IsMmsUser("+" + name))) {
      name = "+" + name;
      accepted = true;
    } else if (std::string normal = lookups_.NormalizeToDefaultCountry(name);
               !normal.empty() && found(lookups_.IsMmsUser(normal))) {
      name = normal;
      accepted = true;
    } else if (common::EqualsNoCase(name, "system-user") || InList(name, settings_.system_users)) {
      accepted = true;
    } else if (store_failed) {
      lookups_.LogStoreFailure(client_, sender_, address, "MMS user");
      return {"451 User store failure, try again later"};
    } else if (authenticated_ && IsNumberName(name)) {
      accepted = true;
    }
  }
  // Remote mail needs an SMS account login, not a provider or an address authorisation. For a
  // local domain, name has lost its "@", so this branch does not apply.
  if (!accepted && authenticated_ && !auth_user_.empty() && !provider_ &&
      name.find('@') != std::string::npos) {
    accepted = true;
    remote_email = true;
  }
  // An unknown name from an authenticated sender is tried as a distribution list.
  if (!accepted && authenticated_) return ExpandList(name, MarkPrefix(sms, wapp, smsp), address);
  if (!accepted) return Reject(address, "550 Recipient unknown or not local");

  // Examples of the entry stored: "SMS:+4477", "WAPP:4477", "LOCALEMAIL:" plus the account name,
  // or the plain MMS number.
  std::string text = MarkPrefix(sms, wapp, smsp);
  if (local_email && text.empty()) text = "LOCALEMAIL:";
  if (remote_email && text.empty()) text = "REMOTEEMAIL:";
  text += name;

  if (!local_email && !remote_email) {
    // Only plain MMS entries are routed. Routing may append a "/TYPE=" suffix, which stays in the
    // entry.
    if (!sms && !wapp && !lookups_.RouteRecipient(auth_user_, text, sender_, sender_override_)) {
      lookups_.LogStoreFailure(client_, sender_, address, "MMS user");
      return {"451 User store failure, try again later"};
    }
    std::string bare = text.substr(std::string_view(MarkPrefix(sms, wapp, smsp)).size());
    // The check sees the recipient's ordinal, capped at the limit: the third recipient checks 3.
    uint32_t count = static_cast<uint32_t>(std::min(recipients_.size() + 1, kMaxSmtpRecipients));
    SmtpCheck check;
    // Whether the recipient counts against the account as the mail is
    // taken on: every one of an SMS account; a provider's that the
    // delivery engine would charge it for (its SMS recipients are sent as
    // the relay's own).
    bool counts = false;
    // A session authenticated without an account name (address or sender list) matches no branch,
    // and check keeps its default ok.
    if (provider_) {
      check = lookups_.CheckProviderRecipient(auth_user_, bare, count, sender_);
      counts = !sms;
    } else if (authenticated_ && !auth_user_.empty()) {
      check = lookups_.CheckAccountRecipients(auth_user_, count);
      counts = true;
    } else if (!authenticated_) {
      check = lookups_.CheckUnauthenticatedRecipient(bare, sender_);
    }
    if (!check.ok) return {(check.temporary ? "451 " : "551 ") + check.error};
    // Counted only when the entry will fit. The same limit refuses it below with 451.
    if (counts && recipients_.size() < kMaxSmtpRecipients) ++account_counted_;
  }
  if (recipients_.size() >= kMaxSmtpRecipients) return {"451 Insufficient Memory"};
  recipients_.push_back(std::move(text));
  return {"250 Ok"};
}

// The list file is read from the account's folder, or from the top folder when auth_user_ is
// empty.
SmtpServerSession::Step SmtpServerSession::ExpandList(std::string_view name, const char* prefix,
                                                      std::string_view address) {
  std::string text;
  // The list is a file of the account's own folder: a name that is not a
  // plain file name (or an auth user that is not) names none.
  if (!common::IsPlainFileName(name) ||
      (!auth_user_.empty() && !common::IsPlainFileName(auth_user_)) ||
      !lookups_.ReadDistributionList(auth_user_, name, &text)) {
    return Reject(address, "550 Recipient unknown or not local");
  }
  const size_t before = recipients_.size();
  size_t pos = 0;
  while (pos < text.size() && recipients_.size() < kMaxSmtpRecipients) {
    size_t lf = text.find('\n', pos);
    std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    pos = lf == std::string::npos ? text.size() : lf + 1;
    // Each line keeps what comes before its first space, cleaned to digits. For example, "+4477
    // home" adds "+4477", and blank lines are skipped. Expansion stops silently at the recipient
    // limit.
    line.erase(std::min(line.find(' '), line.size()));
    CleanPhoneNumber(line);
    if (line.empty()) continue;
    // Entries take the address's SMS, WAPP or SMSP prefix and skip routing.
    recipients_.push_back(prefix + line);
  }
  const size_t added = recipients_.size() - before;
  if (added == 0) return Reject(address, "550 Recipient unknown or not local");
  // One check covers the new total. A refusal removes every added entry, so a list is taken whole
  // or not at all, always with 551.
  SmtpCheck check = lookups_.CheckAccountRecipients(
      auth_user_, static_cast<uint32_t>(std::min(recipients_.size() + 1, kMaxSmtpRecipients)));
  if (!check.ok) {
    recipients_.resize(before);
    return {"551 " + check.error};
  }
  // Every expanded entry counts against the account, whatever its prefix.
  account_counted_ += static_cast<uint32_t>(added);
  return {"250 Ok.  Distribution list " + std::string(name) + " expanded to " +
          std::to_string(added) + " entries"};
}

SmtpServerSession::Step SmtpServerSession::OnData(std::string_view body, bool too_large, bool over_budget) {
  Step step;
  // The budget is tested before the size, so a mail dropped for the shared budget gets the
  // temporary 452, not 552.
  if (over_budget) {
    // Not the mail's fault: the sender tries again later.
    step.reply = "452 Insufficient system storage, try again later";
  } else if (too_large) {
    step.reply = "552 Message size exceeds fixed maximum message size";
  } else {
    InboundMailEnvelope envelope;
    envelope.received = ReceivedValue(greeting_name_, client_, envelope_sender_,
                                      settings_.host_name, lookups_.Now());
    envelope.recipients = recipients_;
    if (authenticated_) envelope.auth_user = auth_user_;
    envelope.sender_override = sender_override_;
    envelope.client_address = client_;
    envelope.anonymous = !authenticated_;
    envelope.envelope_sender = envelope_sender_;
    // An SMS account's or a provider's mail is counted here, as it is
    // accepted.
    const bool account = authenticated_ && !auth_user_.empty();
    // Only an SMS account's or a provider's mail is counted at take-on. An unauthenticated
    // sender's mail is left uncounted here.
    envelope.quota_counted = account;
    // A client's own "X-QUIB" header lines would add recipients or an
    // identity: they go. Lines that end in a bare LF are kept as lines that
    // end in CR LF, as every later reader of the file takes them.
    size_t dropped = 0;
    // Line ends are made CR LF first, then X-QUIB lines are dropped, then leading dots are
    // undoubled.
    std::string message =
        UndoubleLeadingDots(DropRelayHeaderLines(CrLfLineEnds(body), &dropped));
    if (dropped != 0) {
      step.log = "Dropped " + std::to_string(dropped) + " X-QUIB header line(s) sent by the client";
    }
    std::string path;
    // Without an account, TakeOn gets an empty name and a count of 0, so it only publishes the
    // file.
    const SmtpCheck taken = lookups_.TakeOn(InboundMailQueueFileText(envelope, message),
                                            account ? std::string_view(auth_user_) : std::string_view(),
                                            account ? account_counted_ : 0, &path);
    if (taken.ok) {
      step.reply = "250 Message Accepted";
    } else {
      step.reply = (taken.temporary ? "451 " : "551 ") + taken.error;
    }
  }
  // Runs whatever the outcome. Recipients and their count are cleared, and shrink_to_fit frees
  // space held by up to kMaxSmtpRecipients entries. Unlike Reset, the sender override, SMS-only
  // flag and list authorisation stay.
  if (!fixed_sender_) sender_.clear();
  recipients_.clear();
  recipients_.shrink_to_fit();
  account_counted_ = 0;
  return step;
}

}  // namespace relay
