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
  const auto give_up = Clock::now() + std::chrono::milliseconds(kMaxTurnWaitMs);
  auto checking = [&] {
    auto it = turns_.find(key);
    return it != turns_.end() && it->second.checking;
  };
  while (checking()) {
    if (StopRequested() || Clock::now() >= give_up) return false;
    released_.wait_until(guard, std::min(give_up, Clock::now() + kWaitSlice));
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
  if (g_held.fetch_add(1) >= kMaxWaitingAnswers) {
    g_held.fetch_sub(1);
    return;
  }
  ++peers_[key].waiting;
  const auto until = Clock::now() + std::chrono::seconds(delay_seconds);
  while (Clock::now() < until && !StopRequested()) {
    const auto slice_end = std::min(until, Clock::now() + kWaitSlice);
    if (watch == plat::kInvalidSocket) {
      released_.wait_until(guard, slice_end);
      continue;
    }
    // A client that has gone takes no answer: its thread, descriptor and
    // connection slot go back now.
    guard.unlock();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(slice_end - Clock::now());
    const bool gone = plat::WaitPeerClosed(watch, static_cast<uint32_t>(std::max<int64_t>(left.count(), 0))) != 0;
    guard.lock();
    if (gone) break;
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
