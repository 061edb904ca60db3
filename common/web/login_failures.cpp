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

// Waits look at the stop flag (and at a watched client) this often.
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

void LoginFailures::Entry::Fold(Entry& into, const Entry& from) {
  const uint32_t own = from.failures - from.inherited;
  if (own == 0) return;
  if (own > into.failures || into.last_failure + kFailureMemorySeconds <= from.last_failure) {
    into = Entry{own, 0, from.last_failure};
  } else if (own == into.failures) {
    into.last_failure = std::max(into.last_failure, from.last_failure);
  }
}

void LoginFailures::AccountLockEntry::Fold(AccountLockEntry& into, const AccountLockEntry& from) {
  into.locked_until = std::max(into.locked_until, from.locked_until);
  const uint32_t own = from.failures - from.inherited;
  // A later first failure keeps the window's count longer.
  if (own > into.failures) {
    into.failures = own;
    into.first = from.first;
  } else if (own != 0 && own == into.failures) {
    into.first = std::max(into.first, from.first);
  }
}

uint32_t LoginFailures::Failed(std::string_view peer, std::string_view account, int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  auto count = [now](FailureMemory<Entry>& memory, std::string_view key) {
    memory.DropOver([now](const Entry& entry) { return now - entry.last_failure >= kFailureMemorySeconds; });
    Entry& entry = memory.Touch(key);
    if (now - entry.last_failure >= kFailureMemorySeconds) entry.failures = entry.inherited = 0;
    if (entry.failures < UINT32_MAX) ++entry.failures;
    entry.last_failure = std::max(entry.last_failure, now);
    return entry.failures;
  };
  const uint32_t failures = std::max(count(peers_, peer), count(accounts_, AccountKey(account)));
  return std::min(failures, kMaxFailedLoginDelaySeconds);
}

bool LoginFailures::TakeTurn(std::string_view peer, std::string_view account, bool* busy) {
  if (busy != nullptr) *busy = false;
  if (brake_ != AddressBrake::RefuseWhileHeld) return true;
  const std::string key = TurnKey(peer, account);
  std::unique_lock<std::mutex> guard(lock_);
  const bool turn_came = WaitForTurn(guard, released_, [&] {
    auto it = turns_.find(key);
    return it != turns_.end() && it->second.checking;
  });
  if (!turn_came) {
    if (busy != nullptr) *busy = true;
    return false;
  }
  Turn& turn = turns_[key];
  if (Clock::now() < turn.refused_until) return false;
  turn.checking = true;
  return true;
}

void LoginFailures::EndTurn(std::string_view peer, std::string_view account, uint32_t refuse_ms) {
  if (brake_ != AddressBrake::RefuseWhileHeld) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto now = Clock::now();
    DropEndedTurns(now);
    auto it = turns_.find(TurnKey(peer, account));
    if (it == turns_.end()) return;
    Turn& turn = it->second;
    turn.checking = false;
    if (refuse_ms != 0 && now + std::chrono::milliseconds(refuse_ms) > turn.refused_until) {
      turn.refused_until = now + std::chrono::milliseconds(refuse_ms);
      if (turn.timed) ends_.erase(turn.end);
      turn.end = ends_.emplace(turn.refused_until, it->first);
      turn.timed = true;
    }
    // A name that only ever logged in is not remembered.
    if (turn.refused_until <= now) {
      if (turn.timed) ends_.erase(turn.end);
      turns_.erase(it);
    }
  }
  released_.notify_all();
}

void LoginFailures::HoldWrongAnswer(std::string_view peer, uint32_t delay_seconds,
                                    plat::Socket watch) {
  if (delay_seconds == 0) return;
  std::unique_lock<std::mutex> guard(lock_);
  const std::string key(peer);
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
  // The address's turn first: its other wrong answers held back go before.
  for (;;) {
    auto it = waiting_.find(key);
    if (it == waiting_.end() || it->second < kMaxWaitingPerAddress) break;
    if (StopRequested() || wait_slice(Clock::now() + kWaitSlice)) return;
  }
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
  ++waiting_[key];
  const auto until = Clock::now() + std::chrono::seconds(delay_seconds);
  while (Clock::now() < until && !StopRequested()) {
    if (wait_slice(std::min(until, Clock::now() + kWaitSlice))) break;
  }
  auto it = waiting_.find(key);
  if (--it->second == 0) waiting_.erase(it);
  g_held.fetch_sub(1);
  guard.unlock();
  released_.notify_all();
}

void LoginFailures::Succeeded(std::string_view account) {
  std::lock_guard<std::mutex> guard(lock_);
  accounts_.Erase(AccountKey(account));
}

bool LoginFailures::TakeAccountTurn(std::string_view account, int64_t now, const AccountLock& lock,
                                    int64_t* locked_seconds) {
  if (locked_seconds != nullptr) *locked_seconds = 0;
  if (lock.max_failures == 0) return true;
  const std::string key = AccountKey(account);
  std::unique_lock<std::mutex> guard(lock_);
  const bool turn_came = WaitForTurn(guard, released_, [&] {
    const AccountLockEntry* entry = locks_.Find(key);
    return entry != nullptr && entry->checking;
  });
  if (!turn_came) return false;
  locks_.DropOver([&](const AccountLockEntry& entry) {
    return !entry.checking && entry.locked_until <= now && now - entry.first >= lock.window_seconds;
  });
  AccountLockEntry& entry = locks_.Touch(key);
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
    const std::string key = AccountKey(account);
    AccountLockEntry* found = locks_.Find(key);
    if (found == nullptr) return;
    AccountLockEntry& entry = *found;
    entry.checking = false;
    if (!failed) {
      // The right password: nobody guessing at the account had it.
      locks_.Erase(key);
    } else {
      if (entry.failures == 0 || now - entry.first >= lock.window_seconds) {
        entry.failures = entry.inherited = 0;
        entry.first = now;
      }
      if (++entry.failures >= lock.max_failures) {
        entry.failures = entry.inherited = 0;
        entry.locked_until = now + lock.lock_seconds;
      }
    }
  }
  released_.notify_all();
}

uint32_t LoginFailures::Waiting(std::string_view peer) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = waiting_.find(std::string(peer));
  return it == waiting_.end() ? 0 : it->second;
}

size_t LoginFailures::Remembered() {
  std::lock_guard<std::mutex> guard(lock_);
  return peers_.size() + accounts_.size() + locks_.size() + turns_.size();
}

void LoginFailures::DropEndedTurns(Clock::time_point now) {
  while (!ends_.empty() && ends_.begin()->first <= now) {
    auto turn = turns_.find(ends_.begin()->second);
    ends_.erase(ends_.begin());
    if (turn == turns_.end()) continue;
    turn->second.timed = false;
    // One being checked is ended by its EndTurn.
    if (!turn->second.checking) turns_.erase(turn);
  }
}

LoginFailures& WebLoginFailures() {
  static LoginFailures failures(AddressBrake::RefuseWhileHeld);
  return failures;
}

}  // namespace common
