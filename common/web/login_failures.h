// The brake on password guessing that every login of both programs goes
// through: failures are counted per client address and per account name,
// and a wrong answer is held back for the larger count in seconds (at most
// kMaxFailedLoginDelaySeconds). The right password is never held back nor
// refused, from any address: only wrong answers wait.
//
// A password is checked as soon as it comes, so a right one is answered at
// once even from an address that is guessing (the owner behind the same
// NAT as a guesser). A wrong answer first waits its address's turn, while
// kMaxWaitingPerAddress wrong answers to that address are being held back,
// and is then held back itself. A connection gets no new try before its
// wrong answer has gone, so guesses sent over many connections at once go
// no faster than a few held answers of one address allow. At most
// kMaxWaitingAnswers wrong answers are held back at once in a process;
// past that a wrong answer goes once its turn has come, so that held
// threads stay bounded.
//
// A successful login clears only the count of the account that logged in:
// an attacker's own account cannot clear the count of the address or of
// the accounts it guesses at. Counts are forgotten after
// kFailureMemorySeconds without a failure. Thread-safe (one lock); keeps
// nothing on disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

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

class LoginFailures {
 public:
  // Counts a failed login of account (compared without regard to case)
  // from peer (now in seconds of any clock that does not go back); returns
  // the delay in seconds of its answer.
  uint32_t Failed(std::string_view peer, std::string_view account, int64_t now);
  // Holds the wrong answer to peer back: first while kMaxWaitingPerAddress
  // wrong answers to peer are held back, then for delay_seconds (both end
  // early when the program stops); the second at once when
  // kMaxWaitingAnswers are held already.
  void HoldWrongAnswer(std::string_view peer, uint32_t delay_seconds);
  // A successful login of account: its count starts again.
  void Succeeded(std::string_view account);

  // For tests: wrong answers to peer being held back now.
  uint32_t Waiting(std::string_view peer);

 private:
  struct Entry {
    uint32_t failures = 0;
    int64_t last_failure = 0;
    uint32_t waiting = 0;  // wrong answers held back now (addresses only)
  };
  void Forget(int64_t now);  // drops entries past kFailureMemorySeconds

  std::mutex lock_;
  std::condition_variable released_;
  std::unordered_map<std::string, Entry> peers_;
  std::unordered_map<std::string, Entry> accounts_;
};

// The process's memory of failed web logins.
LoginFailures& WebLoginFailures();

}  // namespace common
