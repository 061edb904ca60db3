// The brake on password guessing that every login of both programs goes
// through: failures are counted per client address and per account name,
// and a wrong answer is held back for the larger count in seconds (at most
// kMaxFailedLoginDelaySeconds). The right password is never held back, and
// from another address than a guesser's never refused.
//
// How an address's other logins are met while its wrong answer is held
// back is the memory's AddressBrake. With CheckEveryLogin a password is
// checked as soon as it comes, so a right one is answered at once even from
// an address that is guessing (the owner behind the same NAT as a
// guesser); a wrong answer first waits its address's turn, while
// kMaxWaitingPerAddress wrong answers to that address are being held back,
// and is then held back itself. With RefuseWhileHeld the logins of one
// account name from one address are checked one at a time, and while a
// wrong answer to them is held back every other login of that name from
// that address is refused at once without being checked, even with the
// right password: guesses at an account sent over many connections at once
// go no faster than one after another, and they hold one thread, not one
// for each guess. The logins of other names from that address are checked
// as usual: an application behind the same NAT as a guesser, or beside a
// browser that sent wrong credentials with its icon, is not held up.
//
// At most kMaxWaitingAnswers wrong answers are held back at once in a
// process, so that held threads stay bounded; past that a wrong answer
// waits for one of them to go before it is held back in turn, never sent at
// once (an answer at once would tell a guesser as fast as the right one
// does). The threads that wait so are bounded by their listener's
// connection limits. A held or waiting answer whose client has gone (its
// connection closed) goes at once; the refusals of RefuseWhileHeld last the
// whole delay all the same.
//
// An account may be locked as well (AccountTurn with an AccountLock), for
// accounts that many addresses may guess at together, as the view codes of
// one phone number: its logins are checked one at a time, and past
// max_failures wrong ones within a window its logins are refused unchecked
// for a while, whatever address they come from.
//
// A successful login clears only the count of the account that logged in:
// an attacker's own account cannot clear the count of the address or of
// the accounts it guesses at. Counts are forgotten after
// kFailureMemorySeconds without a failure. What a failure costs is bounded
// whatever the names it carries: counts and locks are found by hash and
// forgotten from the old end, and at most kMaxRemembered addresses, names
// and locked accounts each are remembered one by one; past that the oldest
// are folded into buckets where their counts live on
// (common/web/failure_memory.h), so made-up names cannot make room by
// forgetting a real name's count. Thread-safe (one lock, never held while
// waiting on a client); keeps nothing on disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/web/failure_memory.h"
#include "platform/socket.h"

namespace common {

// Longest failed-login delay, in seconds.
inline constexpr uint32_t kMaxFailedLoginDelaySeconds = 100;
// A count with no failure for this long starts again from 0.
inline constexpr int64_t kFailureMemorySeconds = 900;
// Wrong answers to one address held back at once; a further wrong answer
// to it waits until one of them has gone.
inline constexpr uint32_t kMaxWaitingPerAddress = 2;
// Wrong answers held back at once in a process.
inline constexpr uint32_t kMaxWaitingAnswers = 256;
// Addresses, account names and account locks remembered one by one, each.
inline constexpr size_t kMaxRemembered = 65536;
// Buckets that keep the counts of those that made room (each kind).
inline constexpr size_t kRememberedBuckets = 65536;

// The lock of an account: once max_failures wrong passwords of it come
// within window_seconds (from the first of them), its logins are refused
// unchecked for lock_seconds. max_failures 0: no lock.
struct AccountLock {
  uint32_t max_failures = 0;
  int64_t window_seconds = 0;
  int64_t lock_seconds = 0;
};

// How a memory meets the other logins of an address whose wrong answer is
// being held back (see the top of this file).
enum class AddressBrake {
  CheckEveryLogin,
  RefuseWhileHeld,
};

// A turn of an address that waits longer than this for the check of
// another login of the address is refused instead.
inline constexpr uint32_t kMaxTurnWaitMs = 10000;

class LoginFailures {
 public:
  explicit LoginFailures(AddressBrake brake = AddressBrake::CheckEveryLogin) : brake_(brake) {}

  // Takes the turn of account's logins from peer to be checked (account
  // compared without regard to case). With CheckEveryLogin always true at
  // once. With RefuseWhileHeld waits while another login of account from
  // peer is being checked (at most kMaxTurnWaitMs; ends early when the
  // program stops), then false, without a turn, while account's logins from
  // peer are refused (EndTurn); such a login is answered as refused and
  // never checked. Logins of other names from peer do not wait for it.
  // A true is given back with EndTurn. busy, when not null, is set when a
  // false came because the wait ran out or the program stops (not a
  // refusal: the other check is slow).
  bool TakeTurn(std::string_view peer, std::string_view account, bool* busy = nullptr);
  // Gives the turn back. refuse_ms > 0 (RefuseWhileHeld): account's logins
  // from peer are refused unchecked for that long from now (the delay of
  // the wrong answer about to be held back).
  void EndTurn(std::string_view peer, std::string_view account, uint32_t refuse_ms);

  // Counts a failed login of account (compared without regard to case)
  // from peer (now in seconds of any clock that does not go back); returns
  // the delay in seconds of its answer.
  uint32_t Failed(std::string_view peer, std::string_view account, int64_t now);
  // Holds the wrong answer to peer back: first while kMaxWaitingPerAddress
  // wrong answers to peer are held back, then while kMaxWaitingAnswers are
  // held back in the process, then for delay_seconds. Each of the three
  // ends early when the program stops, and when watch is a connection whose
  // client has closed it: nobody waits for that answer any more.
  void HoldWrongAnswer(std::string_view peer, uint32_t delay_seconds,
                       plat::Socket watch = plat::kInvalidSocket);
  // A successful login of account: its count starts again.
  void Succeeded(std::string_view account);

  // Takes account's turn to have a login checked under lock (now in
  // seconds as for Failed): waits while another login of account is being
  // checked (at most kMaxTurnWaitMs; ends early when the program stops),
  // then false, without a turn, while account is locked; such a login is
  // answered as refused and never checked. locked_seconds, when not null,
  // is set to the seconds the lock lasts yet (0 after a wait given up). A
  // true is given back with EndAccountTurn. Always true without a lock.
  bool TakeAccountTurn(std::string_view account, int64_t now, const AccountLock& lock,
                       int64_t* locked_seconds = nullptr);
  // Gives account's turn back: failed, its login was wrong (counted toward
  // the lock, which may start now); else its count starts again.
  void EndAccountTurn(std::string_view account, bool failed, int64_t now, const AccountLock& lock);

  // For tests: wrong answers to peer being held back now.
  uint32_t Waiting(std::string_view peer);
  // For tests: addresses, names, locks and refusals remembered one by one.
  size_t Remembered();

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    uint32_t failures = 0;
    uint32_t inherited = 0;  // of failures, those taken from a bucket
    int64_t last_failure = 0;
    static void Fold(Entry& into, const Entry& from);
    static Entry Inherit(const Entry& bucket) { return {bucket.failures, bucket.failures, bucket.last_failure}; }
    bool InUse() const { return false; }
  };
  // The turn of one account name's logins from one address (RefuseWhileHeld).
  struct Turn {
    bool checking = false;              // a login holds the turn
    Clock::time_point refused_until{};  // logins refused unchecked before it
    bool timed = false;                 // refused_until is in ends_
    std::multimap<Clock::time_point, std::string>::iterator end;
  };
  struct AccountLockEntry {
    uint32_t failures = 0;    // wrong logins within the window
    uint32_t inherited = 0;   // of failures, those taken from a bucket
    int64_t first = 0;        // the window's first wrong login
    int64_t locked_until = 0;
    bool checking = false;
    static void Fold(AccountLockEntry& into, const AccountLockEntry& from);
    static AccountLockEntry Inherit(const AccountLockEntry& bucket) {
      return {bucket.failures, bucket.failures, bucket.first, bucket.locked_until, false};
    }
    bool InUse() const { return checking; }
  };
  // Drops the refusals that are over, soonest first.
  void DropEndedTurns(Clock::time_point now);

  const AddressBrake brake_;
  std::mutex lock_;
  std::condition_variable released_;
  FailureMemory<Entry> peers_{kMaxRemembered, kRememberedBuckets};
  FailureMemory<Entry> accounts_{kMaxRemembered, kRememberedBuckets};
  FailureMemory<AccountLockEntry> locks_{kMaxRemembered, kRememberedBuckets};
  // Wrong answers held back now, by address; an address leaves at 0.
  std::unordered_map<std::string, uint32_t> waiting_;
  // Turns by address and account name: those being checked and those
  // refused; a refusal ends by itself (at most its failed login's delay),
  // so these are as many as the wrong logins of that long ago at most.
  std::unordered_map<std::string, Turn> turns_;
  std::multimap<Clock::time_point, std::string> ends_;  // refusals by end
};

// An account's turn under its lock (LoginFailures::TakeAccountTurn), given
// back by End, or when it goes as a wrong login (a check that never ended
// is no right one).
class AccountTurn {
 public:
  AccountTurn(LoginFailures& failures, std::string_view account, int64_t now, const AccountLock& lock)
      : failures_(failures), account_(account), now_(now), lock_(lock),
        taken_(failures.TakeAccountTurn(account, now, lock, &locked_seconds_)) {}
  ~AccountTurn() { End(true); }
  AccountTurn(const AccountTurn&) = delete;
  AccountTurn& operator=(const AccountTurn&) = delete;
  bool taken() const { return taken_; }
  // Seconds the account's lock lasts yet when the turn was not taken.
  int64_t locked_seconds() const { return locked_seconds_; }
  // Gives the turn back now, the login wrong or not.
  void End(bool failed) {
    if (taken_) failures_.EndAccountTurn(account_, failed, now_, lock_);
    taken_ = false;
  }

 private:
  LoginFailures& failures_;
  const std::string account_;
  const int64_t now_;
  const AccountLock lock_;
  int64_t locked_seconds_ = 0;
  bool taken_;
};

// The process's memory of failed web logins (RefuseWhileHeld).
LoginFailures& WebLoginFailures();

}  // namespace common
