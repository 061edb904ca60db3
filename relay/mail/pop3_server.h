// The POP3 server: SMS accounts read their mailbox with a mail client. The
// mailbox is the account's SMS queue (received short messages as .REQ
// files, each shown as a plain-text mail) followed by its MMS queue (ready
// mails, .RFC files). Login by USER/PASS or APOP; no STLS, no CAPA. The
// message list is built at login and never refreshed; deletions happen only
// at QUIT, so a dropped connection deletes nothing.
//
// The session is a state machine over command lines (Pop3Session), so the
// socket thread only moves lines; every reply line ends in CR LF, and
// message bodies are dot-stuffed (every line beginning "." doubled,
// relay/net/line_reader's DoubleLeadingDots), every line of them ended by
// CR LF (the last one too, never doubled), and a mail file's "X-QUIB"
// envelope lines are left out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/quibdll/quibdll.h"
#include "platform/socket.h"

namespace relay {

inline constexpr uint32_t kPop3IdleSeconds = 120;
inline constexpr size_t kMaxPop3User = 249;

struct Pop3Account {
  std::string name;     // the record's own spelling
  std::string password;
  bool mailbox = false;  // the SMTP-login flag
  std::string allowed_addresses;
};

struct Pop3Config {
  std::string mail_domain;  // DomainName, else HostName, else "zintsms"
  std::string host_name;
  bool disable_full_name_lookup = false;
  std::string peer;  // dotted
  std::string stamp; // "<%08X.%08X@host>"
  // kFailed when the account store could not be read: the login is
  // answered as a temporary failure, and is neither granted nor wrong.
  std::function<quibdll::Lookup(std::string_view name, Pop3Account& out)> find_account;
  std::function<std::string(std::string_view account)> sms_queue;  // ends with "/"
  std::function<std::string(std::string_view account)> mms_queue;
  // Joins segment files of long messages in the SMS queue before listing;
  // null: not available (logged once).
  std::function<void(const std::string& sms_queue)> recombine;
};

// What dates and names the mail of one .REQ file: the file's time and its
// entry in the message list (the Message-ID is made from it).
struct SmsMailStamp {
  int64_t received = 0;  // seconds since 1970
  std::string_view entry;
};

// The .REQ file of a received SMS as a mail for account: headers (with
// Date: and Message-ID: from stamp), then the text (UCS-2 and packed GSM
// data decoded, "\r" and "\n" escapes as line breaks). Not dot-stuffed.
std::string RenderSmsRequestAsMail(std::string_view request, std::string_view account, const Pop3Config& config,
                                  const SmsMailStamp& stamp);

class Pop3Session {
 public:
  explicit Pop3Session(Pop3Config config);
  // "+OK POP3 Server Ready <stamp>" CR LF.
  std::string Greeting() const;
  // The reply to one command line (CR LF lines); ended is set when the
  // session is over (QUIT, a failed login).
  std::string Handle(std::string_view line, bool& ended);
  // Whether line, given to Handle now, would be a login (PASS or APOP
  // before one succeeded), and the name it logs in as (PASS: the last
  // USER's; APOP: its first word).
  bool LoginName(std::string_view line, std::string& name) const;
  // The user name of the last login asked for, and whether one succeeded.
  const std::string& user() const { return user_; }
  bool logged_in() const { return logged_in_; }
  // Whether the last login asked for could not be decided because the
  // account store could not be read (answered "-ERR [SYS/TEMP] ...").
  bool store_failed() const { return store_failed_; }

 private:
  bool Login(std::string_view name, const std::function<bool(const Pop3Account&)>& check);
  bool Number(std::string_view argument, size_t& index) const;
  std::string Retrieve(size_t index) const;

  Pop3Config config_;
  std::string user_;
  std::string account_;
  bool logged_in_ = false;
  bool store_failed_ = false;
  std::vector<std::string> messages_;  // paths
  std::vector<std::string> entries_;   // list entries (relative path or file name)
  uint64_t total_size_ = 0;
  std::vector<size_t> deletions_;
};

// The stamp of a new session: "<%08X.%08X@host>" of a random number and the
// time in seconds.
std::string Pop3Stamp(uint32_t random, int64_t now, std::string_view host);

// The connection thread: one session on socket, then the socket closed.
void ThreadProcessConnectionPOP3(plat::Socket socket, uint32_t peer_address);

}  // namespace relay
