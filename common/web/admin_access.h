// The guards both programs put before their administration and account
// pages: the administrator's credentials against AdminUser and its
// passwords, the refusal of requests another site makes a browser send,
// the failed-login delay (common/web/login_failures.h), the 401 challenge, and
// request texts with their passwords masked for log lines. The callers
// read the settings from their own INI files; nothing is kept here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/web/login_failures.h"

namespace common {

// The administration settings of one request.
struct AdminSettings {
  std::string ip_list;          // AdminIPAddressList
  std::string user;             // AdminUser; empty: nobody logs in
  std::string password;         // AdminPassword unscrambled; empty when unusable
  std::string password_delete;  // AdminPasswordDelete (plain)
  std::string password_modify;  // AdminPasswordModify (plain)
};

// True when the user equals AdminUser (not empty) and the password one of
// the three passwords that are set, all without regard to case.
bool AdminCredentialsMatch(const AdminSettings& settings, std::string_view user,
                           std::string_view password);

// True when the browser says another site made this request: an "Origin"
// header (without one, "Referer") whose host and port differ from the
// "Host" header (or with no Host to compare), or "Sec-Fetch-Site:
// cross-site" or "same-site". A request without these headers (curl,
// provisioning systems) is not cross-site.
bool IsCrossSiteRequest(std::string_view request);

// The 401 reply with the Basic challenge of realm.
std::string AdminAuthRequiredReply(std::string_view realm);

// How a login went through a memory of failures.
enum class LoginCheck {
  Granted,  // the credentials match; the account's count starts again
  Failed,   // they do not: counted, delay_seconds set; the caller logs it
            // and holds its answer back (LoginFailures::HoldWrongAnswer)
  Empty,    // no user and no password given (a client meeting the
            // challenge first): neither counted nor held back
  Refused,  // not checked: a wrong answer to the same name from the
            // address is being held back (AddressBrake::RefuseWhileHeld);
            // answered at once as refused, neither counted nor held back
  Undecided,  // matches could not tell (the account store failed), or the
              // credentials are not a guess at this door (the
              // administrator's at an account's page): neither counted nor
              // held back; the caller answers it at once
  Busy,       // not checked: another check of the name from the address
              // took longer than kMaxTurnWaitMs (a slow store), or the
              // program stops; answered at once as a temporary failure,
              // neither counted nor held back
};

// The turn of an account name's logins from an address in a memory of
// failures (LoginFailures::TakeTurn), given back when it goes, with the
// refusal time set by RefuseFor. peer and account must outlive it.
class LoginTurn {
 public:
  LoginTurn(LoginFailures& failures, std::string_view peer, std::string_view account)
      : failures_(failures), peer_(peer), account_(account), taken_(failures.TakeTurn(peer, account, &busy_)) {}
  ~LoginTurn() {
    if (taken_) failures_.EndTurn(peer_, account_, refuse_ms_);
  }
  LoginTurn(const LoginTurn&) = delete;
  LoginTurn& operator=(const LoginTurn&) = delete;
  bool taken() const { return taken_; }
  // Not taken because the wait for it ran out (LoginFailures::TakeTurn).
  bool busy() const { return busy_; }
  void RefuseFor(uint32_t ms) { refuse_ms_ = ms; }

 private:
  LoginFailures& failures_;
  const std::string_view peer_;
  const std::string_view account_;
  bool busy_ = false;
  const bool taken_;
  uint32_t refuse_ms_ = 0;
};

// Checks a login of account from peer (now in seconds of a clock that does
// not go back) with matches, in the turn of account's logins from peer
// (LoginTurn): a right password is granted whatever failed before, unless
// account's logins from peer are being refused (with CheckEveryLogin they
// never are). A failure keeps account's logins from peer refused for its
// delay (RefuseWhileHeld); other names from peer are checked as usual.
// matches returns true or false, or std::nullopt when it cannot tell
// (LoginCheck::Undecided). least_delay, when not null, is read after
// matches: a failure's delay (and its refusal time) is at least that.
template <typename Matches>
LoginCheck CheckLogin(LoginFailures& failures, std::string_view peer, std::string_view account,
                      bool empty, int64_t now, Matches matches, uint32_t* delay_seconds,
                      const uint32_t* least_delay = nullptr) {
  LoginTurn turn(failures, peer, account);
  if (!turn.taken()) return turn.busy() ? LoginCheck::Busy : LoginCheck::Refused;
  const std::optional<bool> right = matches();
  if (!right.has_value()) return LoginCheck::Undecided;
  if (*right) {
    failures.Succeeded(account);
    return LoginCheck::Granted;
  }
  if (empty) return LoginCheck::Empty;
  uint32_t delay = failures.Failed(peer, account, now);
  if (least_delay != nullptr && *least_delay > delay) delay = *least_delay;
  turn.RefuseFor(delay * 1000);
  if (delay_seconds != nullptr) *delay_seconds = delay;
  return LoginCheck::Failed;
}

// Checks a code of account (a phone number) from peer as CheckLogin does,
// in account's turn under lock (AccountTurn), for codes that many addresses
// may guess at together. While account is locked its code is not checked:
// Refused, with *locked_seconds (when not null) the seconds the lock lasts
// yet (0 after a wait for the turn given up). Every code but a right one
// counts toward the lock; a right one starts its count again.
template <typename Matches>
LoginCheck CheckLockedLogin(LoginFailures& failures, std::string_view peer, std::string_view account,
                            int64_t now, const AccountLock& lock, Matches matches, uint32_t* delay_seconds,
                            int64_t* locked_seconds) {
  AccountTurn turn(failures, account, now, lock);
  if (locked_seconds != nullptr) *locked_seconds = turn.locked_seconds();
  if (!turn.taken()) return LoginCheck::Refused;
  const LoginCheck check = CheckLogin(failures, peer, account, false, now, matches, delay_seconds);
  turn.End(check != LoginCheck::Granted);
  return check;
}

// text (a request path, a request line or header block) for a log line:
// the values of the parameters "Password" and "ConfirmPassword" (any case)
// and of "Authorization:" headers replaced by "****".
std::string MaskPasswords(std::string_view text);

}  // namespace common
