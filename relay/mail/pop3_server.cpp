// The POP3 server; see pop3_server.h.
#include "relay/mail/pop3_server.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

#include "common/strings/dates.h"
#include "common/text/gsm7.h"
#include "common/runtime/ip_lists.h"
#include "common/web/login_door.h"
#include "common/digest/md5.h"
#include "common/runtime/process_state.h"
#include "common/queue/queue_file_claim.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/text_convert.h"
#include "common/text/ucs2.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/delivery/sar_recombination.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/thread_frame.h"
#include "relay/core/unique_names.h"
#include "relay/mail/email_names.h"
#include "relay/mail/mail_files.h"
#include "relay/net/line_reader.h"

namespace relay {
namespace {

// Names the thread frame and tags every debug line of the connection thread; the login door gets
// it too.
constexpr char kTag[] = "ThreadProcessConnectionPOP3";
// The answer to a login the account store could not decide (RFC 3206).
constexpr char kStoreFailureReply[] = "-ERR [SYS/TEMP] Account store failure, try again later\r\n";

// The [SMS] values of a request file (keys any case; the first line wins).
struct SmsRequest {
  // Sender and phone keep at most 149 characters and the UDH at most 499, all with control
  // characters removed; the data keeps up to 8191 characters as written, because its escapes are
  // decoded later.
  std::string sender, phone, udh, data;
  // Parsed as hex from the "dcs" key; stays 0 when the file has none.
  uint32_t dcs = 0;
  bool binary = false;
};

// Reads line by line, with CR LF or LF endings. Any line starting "[" switches the section, and
// only "[SMS]" (any case) switches it on. seen is kept across sections, so each key takes its
// first value anywhere in any [SMS] section: "Data=a" then "data=b" gives "a".
SmsRequest ReadSmsRequest(std::string_view text) {
  SmsRequest r;
  bool in_section = false;
  bool seen[6] = {};
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // When the last line has no newline, end is text.size(), so pos passes the end and the loop
    // stops.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] == '[') {
      in_section = common::EqualsNoCase(line, "[SMS]");
      continue;
    }
    if (!in_section) continue;
    const size_t eq = line.find('=');
    // Lines without "=" are skipped. The key is not trimmed, so "Sender = x" has the key "Sender "
    // and matches nothing.
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    struct Key {
      const char* name;
      int slot;
    } static const kKeys[] = {{"Sender", 0}, {"PhoneNumber", 1}, {"UDH", 2}, {"Data", 3}, {"dcs", 4}, {"Binary", 5}};
    for (const Key& k : kKeys) {
      if (!common::EqualsNoCase(key, k.name) || seen[k.slot]) continue;
      seen[k.slot] = true;
      switch (k.slot) {
        // The value is cut before control characters are removed, so the result can be shorter
        // than 149.
        case 0: r.sender = common::WithoutControlChars(value.substr(0, 149)); break;
        case 1: r.phone = common::WithoutControlChars(value.substr(0, 149)); break;
        case 2: r.udh = common::WithoutControlChars(value.substr(0, 499)); break;
        case 3: r.data = std::string(value.substr(0, 8191)); break;
        case 4: r.dcs = common::HexToInt(value); break;
        case 5: r.binary = common::IsTrueValue(value); break;
      }
    }
  }
  return r;
}

// The size check comes first, so the suffix offset cannot underflow.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && common::EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Every *.REQ below dir (one level of batch directories included), paths
// relative to dir, "SAR-" segment files left out.
void ListRequests(const std::string& dir, const std::string& relative, int depth, std::vector<std::string>& out) {
  // Entries are sorted by name so the message numbers come out in a fixed order. Symbolic links
  // are neither followed nor listed, and only depth 0 descends, so directories inside a batch
  // directory are ignored.
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(dir + relative, "*", entries);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const plat::DirEntry& e : entries) {
    if (e.is_symlink) continue;
    if (e.is_dir) {
      if (depth == 0) ListRequests(dir, relative + e.name + "/", depth + 1, out);
    } else if (EndsWithNoCase(e.name, ".REQ") && !common::StartsWithNoCase(e.name, "SAR-")) {
      out.push_back(relative + e.name);
    }
  }
}

}  // namespace

// The time is cut to 32 bits. Random 0x1A at time 0x60000000 gives "<0000001A.60000000@host>", 19
// characters before the host, so it fits the 32-byte buffer. The host loses its control
// characters, keeping the greeting one line.
std::string Pop3Stamp(uint32_t random, int64_t now, std::string_view host) {
  char text[32];
  std::snprintf(text, sizeof text, "<%08X.%08X@", random, static_cast<uint32_t>(now));
  return text + common::WithoutControlChars(host) + ">";
}

std::string RenderSmsRequestAsMail(std::string_view request, std::string_view account, const Pop3Config& config,
                                  const SmsMailStamp& stamp) {
  SmsRequest r = ReadSmsRequest(request);
  std::string data = r.data;
  // Only the low byte of dcs is tested. Binary data in either recognised alphabet is decoded from
  // hex and then counts as text, for the Subject too.
  if (r.binary && common::IsUCS2DCS(static_cast<uint8_t>(r.dcs))) {
    data = common::UCS2HexToUTF8(data);
    r.binary = false;
  } else if (r.binary && common::IsGSMDefaultAlphabetDCS(static_cast<uint8_t>(r.dcs))) {
    // The UDH is hex, two digits per octet, so its length halved is the header's octet count
    // handed to the septet unpacking.
    data = common::UnpackSeptetsHex(data, r.udh.size() / 2);
    r.binary = false;
  } else if (!r.binary) {
    // Plain text has its escapes turned into line breaks. Binary data with any other dcs stays
    // hex, and its Subject says "binary".
    common::UnescapeCrLf(data);
  }
  const std::string domain = common::WithoutControlChars(config.mail_domain);
  // Sender and phone were already stripped when read; the account and domain are stripped here, so
  // no value can start a header line.
  std::string mail = "To: " + common::WithoutControlChars(account) + "@" + domain + "\r\n";
  const std::string from = r.sender + ".sms@" + domain;
  mail += "From: " + from;
  std::string name;
  // The full name is added as a comment after the address only when the name lookup is enabled and
  // finds one.
  if (!config.disable_full_name_lookup && FindEMailNameIndex(account, from, name)) mail += " (" + common::WithoutControlChars(name) + ")";
  mail += "\r\nX-ZintSMS-Recip: " + r.phone + "\r\n";
  // A mail needs its date and an id; both stay the same on every retrieval.
  mail += "Date: " + common::FormatRfc822Date(stamp.received) + "\r\n";
  // The entry is a relative path such as "B1/x y.REQ". It becomes "B1.x.y.REQ", and the Message-ID
  // becomes "<B1.x.y.REQ.sms@domain>", the same on every retrieval.
  std::string id = common::WithoutControlChars(stamp.entry);
  for (char& c : id) {
    if (c == '/' || c == ' ' || c == '<' || c == '>' || c == '@') c = '.';
  }
  mail += "Message-ID: <" + id + ".sms@" + domain + ">\r\n";
  mail += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n";
  mail += std::string("Subject: SMS ") + (r.binary ? "binary" : "text") + " message\r\n\r\n";
  mail += data + "\r\n";
  return mail;
}

Pop3Session::Pop3Session(Pop3Config config) : config_(std::move(config)) {}

std::string Pop3Session::Greeting() const { return "+OK POP3 Server Ready " + config_.stamp + "\r\n"; }

// store_failed_ is set on every attempt, so it describes the last one. The login fails when the
// account is not found, its mailbox flag is off, check rejects it, or the peer is not among its
// allowed addresses.
bool Pop3Session::Login(std::string_view name, const std::function<bool(const Pop3Account&)>& check) {
  Pop3Account account;
  const quibdll::Lookup found = config_.find_account ? config_.find_account(name, account) : quibdll::Lookup::kNotFound;
  store_failed_ = found == quibdll::Lookup::kFailed;
  if (found != quibdll::Lookup::kFound || !account.mailbox || !check(account) ||
      !common::IsAddressAllowed(config_.peer, account.allowed_addresses)) {
    return false;
  }
  account_ = account.name;
  logged_in_ = true;
  // The message list is built only here, once: recombined SMS requests first, then MMS mails, and
  // that order gives the message numbers.
  const std::string sms = config_.sms_queue(account_);
  if (config_.recombine) {
    config_.recombine(sms);
  } else {
    // Static, so the note is logged once per process, not once per session.
    static bool logged = false;
    if (!logged) DebugLog(kTag, "segment recombination not available");
    logged = true;
  }
  std::vector<std::string> requests;
  ListRequests(sms, "", 0, requests);
  for (const std::string& entry : requests) {
    entries_.push_back(entry);
    messages_.push_back(sms + entry);
  }
  const std::string mms = config_.mms_queue(account_);
  std::vector<plat::DirEntry> mails;
  // Only the top level of the MMS queue is scanned, for *.RFC files.
  plat::ScanDirectory(mms, "*.RFC", mails);
  std::sort(mails.begin(), mails.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const plat::DirEntry& e : mails) {
    if (e.is_dir || e.is_symlink) continue;
    entries_.push_back(e.name);
    messages_.push_back(mms + e.name);
  }
  // Sizes are the files' sizes on disk, not the rendered mails. A negative size from FileSize
  // counts as 0.
  for (const std::string& path : messages_) total_size_ += static_cast<uint64_t>(std::max<int64_t>(0, plat::FileSize(path)));
  return true;
}

// Numbers are 1-based: "2" gives index 1, and "0" or anything above the count is rejected. After
// any leading blanks, the argument must start with a digit.
bool Pop3Session::Number(std::string_view argument, size_t& index) const {
  size_t pos = common::SkipBlanks(argument);
  if (pos >= argument.size() || !std::isdigit(static_cast<unsigned char>(argument[pos]))) return false;
  const int32_t n = common::DecimalValue(argument.substr(pos));
  if (n < 1 || static_cast<size_t>(n) > messages_.size()) return false;
  index = static_cast<size_t>(n) - 1;
  return true;
}

// index must already be checked by Number. octets is the rendered length before dot-stuffing and
// the final CR LF.
std::string Pop3Session::Retrieve(size_t index) const {
  const std::string& path = messages_[index];
  std::string content;
  if (!plat::ReadWholeFile(path, content)) return "-ERR Unable to locate message file\r\n";
  std::string text;
  size_t octets = content.size();
  if (EndsWithNoCase(path, ".req")) {
    // The To uses user_, the name as the client typed it, not account_, the record's spelling.
    content = RenderSmsRequestAsMail(content, user_, config_, {plat::FileMTime(path), entries_[index]});
    octets = content.size();
  } else if (EndsWithNoCase(path, ".rfc")) {
    // The relay's own envelope lines stay in the relay.
    content = DropRelayHeaderLines(content);
    octets = content.size();
  } else {
    // A file with any other extension is answered as missing.
    return "-ERR Unable to locate message file\r\n";
  }
  // Every line ends in CR LF, the last one too (a client reads the dot only
  // on a line of its own), and none is added after a line that has one.
  text = DoubleLeadingDots(content);
  // A CR LF is added only when the text does not already end with one, so the terminating "."
  // always stands on its own line.
  if (!text.empty() && !text.ends_with("\r\n")) text += "\r\n";
  return "+OK " + std::to_string(octets) + " octets\r\n" + text + ".\r\n";
}

namespace {

// A command line's command (its first four characters, lower case) and
// what follows them, leading blanks skipped; the line is cut at its first
// control character.
std::string SplitCommand(std::string_view raw, std::string_view& argument) {
  // "  RETR 3" gives the command "retr" and the argument "3". "RETRX 3" gives "retr" with the
  // argument "X 3", which Number rejects. A line under four characters has an empty argument.
  size_t start = common::SkipSpaces(raw);
  std::string_view line = raw.substr(std::min(start, raw.size()));
  for (size_t i = 0; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) < 0x20) {
      line = line.substr(0, i);
      break;
    }
  }
  argument = line.size() > 4 ? line.substr(4) : std::string_view();
  argument = argument.substr(std::min(common::SkipBlanks(argument), argument.size()));
  return common::ToLowerAscii(line.substr(0, 4));
}

// The length of the name that starts APOP's arguments.
size_t ApopNameLength(std::string_view args) {
  size_t end = 0;
  while (end < args.size() && static_cast<unsigned char>(args[end]) > 0x20 && end < 250) ++end;
  return end;
}

}  // namespace

// Gives the same name Handle will log in with: for PASS, the last USER's name (empty without one);
// for APOP, the first word cut to kMaxPop3User. The login brake therefore counts the right name.
bool Pop3Session::LoginName(std::string_view line, std::string& name) const {
  if (logged_in_) return false;
  std::string_view argument;
  const std::string command = SplitCommand(line, argument);
  if (command == "pass") {
    name = user_;
    return true;
  }
  if (command != "apop") return false;
  name = std::string(argument.substr(0, std::min(ApopNameLength(argument), kMaxPop3User)));
  return true;
}

// NOOP is answered in any state. Before login only USER, PASS and APOP are accepted, and a failed
// login ends the session, so each connection gets one try.
std::string Pop3Session::Handle(std::string_view raw, bool& ended) {
  ended = false;
  std::string_view argument;
  const std::string command = SplitCommand(raw, argument);
  auto rest = [&] { return std::string(argument); };
  if (command == "noop") return "+OK\r\n";
  if (!logged_in_) {
    if (command == "user") {
      // USER checks nothing; a later USER replaces the name.
      user_ = rest().substr(0, kMaxPop3User);
      return "+OK Password Required\r\n";
    }
    if (command == "pass") {
      const std::string password = rest();
      // Passwords compare ignoring case.
      if (Login(user_, [&](const Pop3Account& a) { return common::EqualsNoCase(a.password, password); })) {
        return "+OK\r\n";
      }
      ended = true;
      return store_failed_ ? kStoreFailureReply : "-ERR\r\n";
    }
    if (command == "apop") {
      const std::string args = rest();
      const size_t end = ApopNameLength(args);
      user_ = args.substr(0, std::min(end, kMaxPop3User));
      // The digest is whatever follows the name once blanks are skipped.
      const std::string digest = args.substr(std::min(common::SkipBlanks(args, end), args.size()));
      auto check = [&](const Pop3Account& a) {
        std::string lower = common::ToLowerAscii(a.password), upper = a.password;
        for (char& c : upper) c = common::ToUpperChar(c);
        // Passwords match ignoring case, so the MD5 of stamp plus password is tried with the
        // stored, lower-case and upper-case spellings. The hex digest itself is compared ignoring
        // case.
        for (const std::string& p : {a.password, lower, upper}) {
          if (!digest.empty() && common::EqualsNoCase(common::MD5HexString(config_.stamp + p), digest)) return true;
        }
        return false;
      };
      if (Login(user_, check)) return "+OK\r\n";
      ended = true;
      return store_failed_ ? kStoreFailureReply : "-ERR\r\n";
    }
    return "-ERR Invalid Command\r\n";
  }
  size_t index = 0;
  // An argument of blanks only counts as none, so LIST or UIDL then answers with the whole list.
  const bool has_argument = common::SkipBlanks(argument) < argument.size();
  // Messages marked for deletion are still counted, since deletions happen only at QUIT.
  if (command == "stat") return "+OK " + std::to_string(messages_.size()) + " " + std::to_string(total_size_) + "\r\n";
  if (command == "list" || command == "uidl") {
    auto item = [&](size_t i) {
      return std::to_string(i + 1) + " " +
             (command == "list" ? std::to_string(std::max<int64_t>(0, plat::FileSize(messages_[i]))) : entries_[i]);
    };
    if (!has_argument) {
      std::string reply = "+OK\r\n";
      for (size_t i = 0; i < messages_.size(); ++i) reply += item(i) + "\r\n";
      return reply + ".\r\n";
    }
    return Number(argument, index) ? "+OK " + item(index) + "\r\n" : "-ERR Invalid Message Number\r\n";
  }
  if (command == "dele") {
    if (!Number(argument, index)) return "-ERR Invalid Message Number\r\n";
    // Repeating DELE for one message records it once. A marked message can still be retrieved.
    if (std::find(deletions_.begin(), deletions_.end(), index) == deletions_.end()) deletions_.push_back(index);
    return "+OK\r\n";
  }
  if (command == "retr") return Number(argument, index) ? Retrieve(index) : "-ERR Invalid Message Number\r\n";
  if (command == "rset") {
    deletions_.clear();
    return "+OK\r\n";
  }
  if (command == "quit") {
    // Files are removed only here, so a dropped connection deletes nothing.
    for (size_t i : deletions_) common::RemovePublishedFile(messages_[i]);
    ended = true;
    return "+OK\r\n";
  }
  return "-ERR Invalid Command\r\n";
}

namespace {

// The POP3 logins' brake on guessing (common/web/login_door.h).
common::LoginFailures& Pop3LoginFailures() {
  // One static record shared by every connection thread, so failures add up across connections.
  static common::LoginFailures failures(common::AddressBrake::RefuseWhileHeld);
  return failures;
}

}  // namespace

void ThreadProcessConnectionPOP3(plat::Socket socket, uint32_t peer_address) {
  ThreadFrame frame(kTag);
  Pop3Config config;
  config.peer = plat::AddressText(peer_address);
  DebugLogF(kTag, "Processing POP3 connection from %s...", config.peer.c_str());
  config.host_name = GetHostName();
  config.mail_domain = GetDomainName();
  // Falls back to the host name, then to "zintsms".
  if (config.mail_domain.empty()) config.mail_domain = config.host_name;
  if (config.mail_domain.empty()) config.mail_domain = "zintsms";
  config.disable_full_name_lookup = Settings().DisableEmailFullNameLookup;
  // A new stamp for each connection, so an APOP digest from one session fails in another.
  config.stamp = Pop3Stamp(NextRandomId(), static_cast<int64_t>(time(nullptr)), config.host_name);
  config.find_account = [](std::string_view name, Pop3Account& out) {
    pradlo::SmsAccountRecord record;
    const quibdll::Lookup found = pradlo::SMSLookUpUserOnce(name, record);
    if (found == quibdll::Lookup::kFailed) {
      DebugLogF(kTag, "Account store failure looking up %s", common::PrintableText(name).c_str());
    }
    if (found != quibdll::Lookup::kFound) return found;
    out.name = record.UserName();
    out.password = record.Password();
    out.mailbox = record.SmtpLogin();
    out.allowed_addresses = record.AllowedAddresses();
    // A record whose name is not a valid account name counts as not found.
    return pradlo::IsValidAccountName(out.name) ? quibdll::Lookup::kFound : quibdll::Lookup::kNotFound;
  };
  config.sms_queue = [](std::string_view account) { return GetUserSmsQueueDirectory(account); };
  // Segments of one long SMS show as one message: every set is joined at login.
  config.recombine = [](const std::string& dir) { RecombineSARMessagesInTree(dir, true); };
  config.mms_queue = [](std::string_view account) { return GetUserMmsQueueDirectory(account); };
  Pop3Session session(config);

  auto send = [&](const std::string& reply) {
    // Only the reply's first line is logged, cut to 200 characters.
    DebugLogF(kTag, "%.200s", common::WithoutControlChars(reply.substr(0, reply.find('\r'))).c_str());
    return plat::SendAll(socket, reply.data(), reply.size());
  };
  // When the greeting cannot be sent, ended is true from the start, so the loop never runs but the
  // socket is still closed.
  bool ended = !send(session.Greeting());
  LineReader reader(socket);
  std::string line;
  const std::string peer = plat::AddressText(peer_address);
  // The loop stops when the session ends, a stop is requested, or the reader returns anything but
  // 1, for example after kPop3IdleSeconds without a line.
  while (!ended && !common::StopRequested() && reader.WaitForResponsePOP3(line, kPop3IdleSeconds) == 1) {
    // PASS lines are logged masked.
    const bool password = common::StartsWithNoCase(line, "PASS");
    DebugLogF(kTag, "%s", password ? "PASS ****" : common::WithoutControlChars(line).c_str());
    // Passwords go through the brake on guessing (per address across
    // connections, per account): a wrong one is answered late, unless the
    // client leaves first, and meanwhile the name's other logins from the
    // address are refused unchecked.
    std::string name;
    std::string reply;
    // Lines that are not logins go straight to Handle, outside the brake.
    if (!session.LoginName(line, name)) {
      reply = session.Handle(line, ended);
    } else {
      common::LoginDoor door{Pop3LoginFailures(), kTag, "", false, peer, socket};
      // A granted login returns true. A store failure returns nullopt, so it is neither granted
      // nor counted as a wrong guess; any other failure returns false.
      const common::LoginCheck check = common::CheckDoorLogin(door, name, false, [&]() -> std::optional<bool> {
        reply = session.Handle(line, ended);
        if (session.logged_in()) return true;
        if (!ended || session.store_failed()) return std::nullopt;
        return false;
      });
      // Here Handle's reply is replaced: a refused login gets a bare "-ERR", a busy door the
      // temporary-failure answer, and both end the session.
      if (check == common::LoginCheck::Refused || check == common::LoginCheck::Busy) {
        reply = check == common::LoginCheck::Refused ? "-ERR\r\n" : kStoreFailureReply;
        ended = true;
      }
    }
    if (!send(reply)) break;
  }
  // Reached on every way out of the loop, including a failed send.
  plat::CloseSocketGracefully(socket);
  DebugLog(kTag, "Closing POP3 Connection");
}

}  // namespace relay
