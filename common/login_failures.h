// The memory of failed web logins that slows password guessing down:
// failures are counted per client address and per account name, and a
// failure's delay is the larger count (at most kMaxFailedLoginDelaySeconds).
// While an address's delay runs, further logins from it are refused
// without being checked, so guesses made over many connections at once go
// no faster than one after another. A successful login clears only the
// count of the account that logged in: an attacker's own account cannot
// clear the count of the address or of the accounts it guesses at.
// Counts are forgotten after kFailureMemorySeconds without a failure.
// Thread-safe (one lock); keeps nothing on disk.
#pragma once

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

class LoginFailures {
 public:
  // True while the delay of an earlier failure from peer runs (now in
  // seconds of any clock that does not go back).
  bool Delayed(std::string_view peer, int64_t now);
  // True while the delay of an earlier failure of account (without regard
  // to case) runs, from whatever address it came: guesses spread over many
  // addresses still pay the account's delay.
  bool AccountDelayed(std::string_view account, int64_t now);
  // Counts a failed login of account (compared without regard to case)
  // from peer; returns the delay in seconds, for which peer's logins are
  // refused (Delayed), and so are the account's (AccountDelayed).
  uint32_t Failed(std::string_view peer, std::string_view account, int64_t now);
  // A successful login of account: its count starts again.
  void Succeeded(std::string_view account);

 private:
  struct Entry {
    uint32_t failures = 0;
    int64_t last_failure = 0;
    int64_t delayed_until = 0;
  };
  void Forget(int64_t now);  // drops entries past kFailureMemorySeconds

  std::mutex lock_;
  std::unordered_map<std::string, Entry> peers_;
  std::unordered_map<std::string, Entry> accounts_;
};

// The process's memory of failed web logins.
LoginFailures& WebLoginFailures();

}  // namespace common
