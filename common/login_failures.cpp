// Failed web logins per client address and per account name.
#include "common/login_failures.h"

#include <algorithm>

#include "common/strings.h"

namespace common {
namespace {

// Above this many remembered entries, old ones are dropped on each failure.
constexpr size_t kForgetAbove = 4096;

// Upper-cased so that "anna", "ANNA" and "Anna" share one entry in accounts_.
std::string AccountKey(std::string_view account) {
  std::string key(account);
  for (char& c : key) c = common::ToUpperChar(c);
  return key;
}

}  // namespace

bool LoginFailures::Delayed(std::string_view peer, int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = peers_.find(std::string(peer));
  return it != peers_.end() && now < it->second.delayed_until;
}

bool LoginFailures::AccountDelayed(std::string_view account, int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = accounts_.find(AccountKey(account));
  return it != accounts_.end() && now < it->second.delayed_until;
}

uint32_t LoginFailures::Failed(std::string_view peer, std::string_view account, int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  // Forget runs under the lock already held here. It keeps entries that are still recent or still
  // delayed, so the maps can stay above kForgetAbove.
  if (peers_.size() + accounts_.size() > kForgetAbove) Forget(now);
  auto count = [now](Entry& entry) {
    // A count that has been quiet for kFailureMemorySeconds or more starts again, so this failure
    // counts as 1.
    if (now - entry.last_failure >= kFailureMemorySeconds) entry.failures = 0;
    ++entry.failures;
    entry.last_failure = now;
    return entry.failures;
  };
  Entry& by_peer = peers_[std::string(peer)];
  Entry& by_account = accounts_[AccountKey(account)];
  // Both entries are counted before the larger count wins. Example: a peer count of 4 and an
  // account count of 1 give a delay of 4 seconds, set on both entries; 150 failures give 100.
  const uint32_t failures = std::max(count(by_peer), count(by_account));
  const uint32_t delay = std::min(failures, kMaxFailedLoginDelaySeconds);
  by_peer.delayed_until = now + delay;
  by_account.delayed_until = now + delay;
  return delay;
}

void LoginFailures::Succeeded(std::string_view account) {
  std::lock_guard<std::mutex> guard(lock_);
  // Only the account's entry is erased; the peer entry and its delay stay.
  accounts_.erase(AccountKey(account));
}

void LoginFailures::Forget(int64_t now) {
  for (auto* map : {&peers_, &accounts_}) {
    for (auto it = map->begin(); it != map->end();) {
      // An entry is dropped only when it has been quiet long enough and its delay has also passed.
      const bool stale = now - it->second.last_failure >= kFailureMemorySeconds &&
                         now >= it->second.delayed_until;
      it = stale ? map->erase(it) : std::next(it);
    }
  }
}

LoginFailures& WebLoginFailures() {
  // Constructed on the first call; C++ makes that initialisation thread-safe.
  static LoginFailures failures;
  return failures;
}

}  // namespace common
