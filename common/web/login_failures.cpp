// The brake on password guessing: failures per client address and per
// account name, and the wrong answers it holds back.
#include "common/web/login_failures.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "common/runtime/process_state.h"
#include "common/strings/strings.h"

namespace common {
namespace {

// Above this many remembered entries, old ones are dropped on each failure.
constexpr size_t kForgetAbove = 4096;
// Waits look at the stop flag this often.
constexpr auto kWaitSlice = std::chrono::milliseconds(200);

// Wrong answers held back now, over every memory of the process.
std::atomic<uint32_t> g_held{0};

std::string AccountKey(std::string_view account) {
  std::string key(account);
  for (char& c : key) c = common::ToUpperChar(c);
  return key;
}

// The turn of account's logins from peer; an address holds no line break.
std::string TurnKey(std::string_view peer, std::string_view account) {
  return std::string(peer) + '\n' + AccountKey(account);
}

// Waits while another login holds the turn that busy() reports, at most
// kMaxTurnWaitMs; false when that ran out or the program stops first.
template <typename Busy>
bool WaitForTurn(std::unique_lock<std::mutex>& guard, std::condition_variable& released, Busy busy) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxTurnWaitMs);
  while (busy()) {
    if (StopRequested() || std::chrono::steady_clock::now() >= give_up) return false;
    released.wait_until(guard, std::min(give_up, std::chrono::steady_clock::now() + kWaitSlice));
  }
  return true;
}

}  // namespace

uint32_t LoginFailures::Failed(std::string_view peer, std::string_view account, int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (peers_.size() + accounts_.size() + turns_.size() > kForgetAbove) Forget(now);
  auto count = [now](Entry& entry) {
    if (now - entry.last_failure >= kFailureMemorySeconds) entry.failures = 0;
    ++entry.failures;
    entry.last_failure = now;
    return entry.failures;
  };
  const uint32_t failures =
      std::max(count(peers_[std::string(peer)]), count(accounts_[AccountKey(account)]));
  return std::min(failures, kMaxFailedLoginDelaySeconds);
}

bool LoginFailures::TakeTurn(std::string_view peer, std::string_view account) {
  if (brake_ != AddressBrake::RefuseWhileHeld) return true;
  const std::string key = TurnKey(peer, account);
  std::unique_lock<std::mutex> guard(lock_);
  const bool turn_came = WaitForTurn(guard, released_, [&] {
    auto it = turns_.find(key);
    return it != turns_.end() && it->second.checking;
  });
  if (!turn_came) return false;
  Turn& turn = turns_[key];
  if (Clock::now() < turn.refused_until) return false;
  turn.checking = true;
  return true;
}

void LoginFailures::EndTurn(std::string_view peer, std::string_view account, uint32_t refuse_ms) {
  if (brake_ != AddressBrake::RefuseWhileHeld) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = turns_.find(TurnKey(peer, account));
    if (it == turns_.end()) return;
    Turn& turn = it->second;
    turn.checking = false;
    const auto now = Clock::now();
    if (refuse_ms != 0) {
      turn.refused_until = std::max(turn.refused_until, now + std::chrono::milliseconds(refuse_ms));
    }
    // A name that only ever logged in is not remembered.
    if (turn.refused_until <= now) turns_.erase(it);
  }
  released_.notify_all();
}

void LoginFailures::HoldWrongAnswer(std::string_view peer, uint32_t delay_seconds,
                                    plat::Socket watch) {
  if (delay_seconds == 0) return;
  std::unique_lock<std::mutex> guard(lock_);
  const std::string key(peer);
  // The address's turn first: its other wrong answers held back go before.
  auto full = [&] {
    auto it = peers_.find(key);
    return it != peers_.end() && it->second.waiting >= kMaxWaitingPerAddress;
  };
  while (full() && !StopRequested()) released_.wait_for(guard, kWaitSlice);
  // Waits until slice_end; true when watch's client has gone. A client that
  // has gone takes no answer: its thread, descriptor and connection slot go
  // back now.
  auto wait_slice = [&](Clock::time_point slice_end) {
    if (watch == plat::kInvalidSocket) {
      released_.wait_until(guard, slice_end);
      return false;
    }
    guard.unlock();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(slice_end - Clock::now());
    const bool gone = plat::WaitPeerClosed(watch, static_cast<uint32_t>(std::max<int64_t>(left.count(), 0))) != 0;
    guard.lock();
    return gone;
  };
  // A slot of the process's held answers (they go in other memories too,
  // whose releases this one does not hear: hence the slices).
  for (uint32_t held = g_held.load();;) {
    if (held < kMaxWaitingAnswers) {
      if (g_held.compare_exchange_weak(held, held + 1)) break;
      continue;
    }
    if (StopRequested() || wait_slice(Clock::now() + kWaitSlice)) return;
    held = g_held.load();
  }
  ++peers_[key].waiting;
  const auto until = Clock::now() + std::chrono::seconds(delay_seconds);
  while (Clock::now() < until && !StopRequested()) {
    if (wait_slice(std::min(until, Clock::now() + kWaitSlice))) break;
  }
  // The entry stays while anything waits (Forget keeps it).
  --peers_[key].waiting;
  g_held.fetch_sub(1);
  released_.notify_all();
}

void LoginFailures::Succeeded(std::string_view account) {
  std::lock_guard<std::mutex> guard(lock_);
  accounts_.erase(AccountKey(account));
}

bool LoginFailures::TakeAccountTurn(std::string_view account, int64_t now, const AccountLock& lock,
                                    int64_t* locked_seconds) {
  if (locked_seconds != nullptr) *locked_seconds = 0;
  if (lock.max_failures == 0) return true;
  const std::string key = AccountKey(account);
  std::unique_lock<std::mutex> guard(lock_);
  const bool turn_came = WaitForTurn(guard, released_, [&] {
    auto it = locks_.find(key);
    return it != locks_.end() && it->second.checking;
  });
  if (!turn_came) return false;
  if (locks_.size() > kForgetAbove) {
    for (auto it = locks_.begin(); it != locks_.end();) {
      const bool stale = !it->second.checking && it->second.locked_until <= now &&
                         now - it->second.first >= lock.window_seconds;
      it = stale ? locks_.erase(it) : std::next(it);
    }
  }
  AccountLockEntry& entry = locks_[key];
  if (now < entry.locked_until) {
    if (locked_seconds != nullptr) *locked_seconds = entry.locked_until - now;
    return false;
  }
  entry.checking = true;
  return true;
}

void LoginFailures::EndAccountTurn(std::string_view account, bool failed, int64_t now,
                                   const AccountLock& lock) {
  if (lock.max_failures == 0) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = locks_.find(AccountKey(account));
    if (it == locks_.end()) return;
    AccountLockEntry& entry = it->second;
    entry.checking = false;
    if (!failed) {
      // The right password: nobody guessing at the account had it.
      locks_.erase(it);
    } else {
      if (entry.failures == 0 || now - entry.first >= lock.window_seconds) {
        entry.failures = 0;
        entry.first = now;
      }
      if (++entry.failures >= lock.max_failures) {
        entry.failures = 0;
        entry.locked_until = now + lock.lock_seconds;
      }
    }
  }
  released_.notify_all();
}

uint32_t LoginFailures::Waiting(std::string_view peer) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = peers_.find(std::string(peer));
  return it == peers_.end() ? 0 : it->second.waiting;
}

void LoginFailures::Forget(int64_t now) {
  for (auto* map : {&peers_, &accounts_}) {
    for (auto it = map->begin(); it != map->end();) {
      const bool stale = now - it->second.last_failure >= kFailureMemorySeconds && it->second.waiting == 0;
      it = stale ? map->erase(it) : std::next(it);
    }
  }
  const auto clock_now = Clock::now();
  for (auto it = turns_.begin(); it != turns_.end();) {
    const bool over = !it->second.checking && it->second.refused_until <= clock_now;
    it = over ? turns_.erase(it) : std::next(it);
  }
}

LoginFailures& WebLoginFailures() {
  static LoginFailures failures(AddressBrake::RefuseWhileHeld);
  return failures;
}

}  // namespace common
