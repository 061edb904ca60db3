#include "common/web/login_failures.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "common/web/admin_access.h"

namespace common {
namespace {

TEST(LoginFailures, CountsPerAddressAndAccountAndSurviveOtherLogins) {
  LoginFailures failures;
  int64_t now = 1000;
  // Guesses at several accounts from one address: the address's count rises.
  EXPECT_EQ(failures.Failed("10.0.0.1", "anna", now), 1u);
  now += 1;
  EXPECT_EQ(failures.Failed("10.0.0.1", "bob", now), 2u);
  // The attacker's own account logging in clears neither count.
  failures.Succeeded("mallory");
  now += 2;
  EXPECT_EQ(failures.Failed("10.0.0.1", "carl", now), 3u);
  // Guesses at one account from many addresses: the account's count rises,
  // in any case of its name.
  now += 3;
  EXPECT_EQ(failures.Failed("10.0.0.5", "ANNA", now), 2u);
  EXPECT_EQ(failures.Failed("10.0.0.6", "anna", now), 3u);
  // Anna logging in starts her count again, not the address's.
  failures.Succeeded("Anna");
  now += 3;
  EXPECT_EQ(failures.Failed("10.0.0.7", "anna", now), 1u);
  EXPECT_EQ(failures.Failed("10.0.0.1", "anna", now), 4u);
  // The delay has its ceiling, and counts are forgotten after a quiet time.
  for (int n = 0; n < 200; ++n) failures.Failed("10.0.0.9", "x", now);
  EXPECT_EQ(failures.Failed("10.0.0.9", "y", now), kMaxFailedLoginDelaySeconds);
  now += kFailureMemorySeconds + kMaxFailedLoginDelaySeconds;
  EXPECT_EQ(failures.Failed("10.0.0.9", "z", now), 1u);
}

// One login through CheckLogin on its own thread, with its wrong answer held
// back as the callers do; done is set once it is answered.
std::thread Login(LoginFailures& failures, const char* peer, bool right, std::atomic<int>& done) {
  return std::thread([&failures, peer, right, &done] {
    uint32_t delay = 0;
    if (CheckLogin(failures, peer, "admin", false, 1000, [right] { return right; }, &delay) ==
        LoginCheck::Failed) {
      failures.HoldWrongAnswer(peer, delay);
    }
    ++done;
  });
}

TEST(LoginFailures, WrongAnswersWaitAndTheRightOneNeverDoes) {
  LoginFailures failures;
  std::atomic<int> guesses{0};
  std::atomic<int> owner{0};
  // Three parallel guesses from one address: two are held back, the third
  // waits for one of them to go before it is held back in turn.
  std::vector<std::thread> threads;
  for (int n = 0; n < 3; ++n) threads.push_back(Login(failures, "10.0.0.1", false, guesses));
  for (int n = 0; n < 100 && failures.Waiting("10.0.0.1") < kMaxWaitingPerAddress; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(failures.Waiting("10.0.0.1"), kMaxWaitingPerAddress);
  // The right password from another address and from the guessing address
  // itself, and an empty login, are answered at once.
  const auto start = std::chrono::steady_clock::now();
  Login(failures, "10.0.0.2", true, owner).join();
  Login(failures, "10.0.0.1", true, owner).join();
  EXPECT_EQ(CheckLogin(failures, "10.0.0.3", "admin", true, 1000, [] { return false; }, nullptr),
            LoginCheck::Empty);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(owner, 2);
  EXPECT_EQ(guesses, 0);
  // The third guess waits its turn behind the two held back: still no more
  // than two are held.
  EXPECT_EQ(failures.Waiting("10.0.0.1"), kMaxWaitingPerAddress);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(guesses, 3);
  EXPECT_EQ(failures.Waiting("10.0.0.1"), 0u);
}

TEST(LoginFailures, RefuseWhileHeldChecksOneGuessOfAnAddressAtATime) {
  LoginFailures failures(AddressBrake::RefuseWhileHeld);
  std::atomic<int> checked{0};
  std::atomic<int> refused{0};
  // Twenty parallel guesses from one address, each check slow: one is
  // checked, the others are refused without being checked.
  std::vector<std::thread> threads;
  for (int n = 0; n < 20; ++n) {
    threads.emplace_back([&] {
      uint32_t delay = 0;
      const LoginCheck check = CheckLogin(failures, "10.0.0.1", "admin", false, 1000, [&] {
        ++checked;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      }, &delay);
      if (check == LoginCheck::Failed) failures.HoldWrongAnswer("10.0.0.1", delay);
      if (check == LoginCheck::Refused) ++refused;
    });
  }
  for (int n = 0; n < 200 && refused < 19; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(refused, 19);
  // While the wrong answer is held, the right password from the same
  // address is refused unchecked; from another address it gets in.
  bool asked = false;
  EXPECT_EQ(CheckLogin(failures, "10.0.0.1", "admin", false, 1000, [&] { return asked = true; }, nullptr),
            LoginCheck::Refused);
  EXPECT_FALSE(asked);
  EXPECT_EQ(CheckLogin(failures, "10.0.0.2", "admin", false, 1000, [] { return true; }, nullptr),
            LoginCheck::Granted);
  // Only the guessed name (in any case) is refused: other names from the
  // same address are checked as usual.
  struct OtherName {
    const char* account;
    bool right;
    LoginCheck check;
  };
  for (const OtherName& login : {OtherName{"ADMIN", true, LoginCheck::Refused},
                                 OtherName{"anna", true, LoginCheck::Granted},
                                 OtherName{"bob", false, LoginCheck::Failed}}) {
    uint32_t delay = 0;
    const auto matches = [&] { return login.right; };
    EXPECT_EQ(CheckLogin(failures, "10.0.0.1", login.account, false, 1000, matches, &delay), login.check)
        << login.account;
  }
  // A check that cannot tell is neither counted nor refused after.
  const auto cannot_tell = [] { return std::optional<bool>(); };
  EXPECT_EQ(CheckLogin(failures, "10.0.0.1", "carl", false, 1000, cannot_tell, nullptr), LoginCheck::Undecided);
  EXPECT_EQ(CheckLogin(failures, "10.0.0.1", "carl", false, 1000, [] { return true; }, nullptr),
            LoginCheck::Granted);
  for (std::thread& t : threads) t.join();
  // Once the delay is over, the address is checked again.
  EXPECT_EQ(CheckLogin(failures, "10.0.0.1", "admin", false, 1000, [] { return true; }, nullptr),
            LoginCheck::Granted);
}

// A wrong answer whose client has gone goes at once, whether it is held
// back itself or waits behind its address's held answers: its thread,
// descriptor and connection slot are not kept for an answer nobody waits for.
TEST(LoginFailures, AnAnswerWhoseClientHasGoneGoesWhereverItWaits) {
  for (const uint32_t ahead : {0u, kMaxWaitingPerAddress}) {
    LoginFailures failures(AddressBrake::RefuseWhileHeld);
    EXPECT_EQ(failures.Failed("10.0.0.1", "admin", 1000), 1u);
    std::vector<std::array<int, 2>> clients(ahead + 1);
    for (auto& pair : clients) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()), 0);
    std::vector<std::thread> held;
    for (uint32_t n = 0; n < ahead; ++n) {
      held.emplace_back([&, n] { failures.HoldWrongAnswer("10.0.0.1", 30, clients[n][0]); });
    }
    for (int n = 0; n < 200 && failures.Waiting("10.0.0.1") < ahead; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(failures.Waiting("10.0.0.1"), ahead);
    std::atomic<bool> done{false};
    std::thread last([&] {
      failures.HoldWrongAnswer("10.0.0.1", 30, clients[ahead][0]);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << ahead;
    // Bytes the client sent before it left do not hide its close.
    ASSERT_EQ(write(clients[ahead][1], "x", 1), 1);
    close(clients[ahead][1]);
    for (int n = 0; n < 200 && !done; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done) << ahead << " answers ahead";
    EXPECT_EQ(failures.Waiting("10.0.0.1"), ahead);
    for (uint32_t n = 0; n < ahead; ++n) close(clients[n][1]);
    for (std::thread& t : held) t.join();
    last.join();
    EXPECT_EQ(failures.Waiting("10.0.0.1"), 0u);
    for (auto& pair : clients) close(pair[0]);
  }
}

// Made-up names by the hundred thousand, each refused for a while as the
// web door does, and made-up numbers under an account lock: each failure
// costs about the same however many came before, what is remembered one by
// one stays bounded, and none of it makes room by forgetting a real name's
// count or a real number's lock.
TEST(LoginFailures, MadeUpNamesCostLittleAndResetNoRealCount) {
  LoginFailures failures(AddressBrake::RefuseWhileHeld);
  const AccountLock lock{5, 900, 900};
  for (int n = 0; n < 40; ++n) failures.Failed("10.0.0.1", "anna", 1000);
  for (int n = 0; n < 5; ++n) {
    ASSERT_TRUE(failures.TakeAccountTurn("+447700900002", 1000, lock));
    failures.EndAccountTurn("+447700900002", true, 1000, lock);
  }
  const uint32_t flood = 4 * kMaxRemembered;
  const auto start = std::chrono::steady_clock::now();
  uint32_t n = 0;
  for (; n < flood && std::chrono::steady_clock::now() - start < std::chrono::seconds(20); ++n) {
    const std::string peer = "10.1." + std::to_string(n % 1000 / 250) + "." + std::to_string(n % 250);
    const std::string name = "madeup" + std::to_string(n);
    const int64_t now = 1000 + n / 1000;
    ASSERT_TRUE(failures.TakeTurn(peer, name));
    failures.Failed(peer, name, now);
    failures.EndTurn(peer, name, 1);
    // (The few that share the locked number's bucket are locked too.)
    if (failures.TakeAccountTurn(name, now, lock)) failures.EndAccountTurn(name, true, now, lock);
  }
  ASSERT_EQ(n, flood) << "failures made in 20 s";
  EXPECT_LE(failures.Remembered(), 3 * kMaxRemembered + 1000);
  const int64_t now = 1000 + flood / 1000;
  EXPECT_EQ(failures.Failed("10.9.9.9", "ANNA", now), 41u);
  int64_t locked_seconds = 0;
  EXPECT_FALSE(failures.TakeAccountTurn("+447700900002", now, lock, &locked_seconds));
  EXPECT_EQ(locked_seconds, 1900 - now);
  // Counts are still forgotten after a quiet time.
  EXPECT_EQ(failures.Failed("10.9.9.8", "anna", now + kFailureMemorySeconds), 1u);
}

TEST(LoginFailures, PastTheHeldAnswersOfTheProcessAWrongAnswerWaitsForASlot) {
  LoginFailures failures;
  std::vector<std::thread> threads;
  std::vector<std::string> peers;
  for (uint32_t n = 0; n < kMaxWaitingAnswers; ++n) peers.push_back("10.1." + std::to_string(n / 200) + "." + std::to_string(n % 200));
  auto held = [&] {
    uint32_t sum = 0;
    for (const std::string& peer : peers) sum += failures.Waiting(peer);
    return sum;
  };
  for (const std::string& peer : peers) {
    threads.emplace_back([&failures, &peer] { failures.HoldWrongAnswer(peer, 2); });
  }
  for (int n = 0; n < 200 && held() < kMaxWaitingAnswers; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(held(), kMaxWaitingAnswers);
  // One more wrong answer, from an address that has none held: it is not
  // sent while every slot is taken, and is held back itself once one frees.
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread extra([&] {
    failures.HoldWrongAnswer("10.2.0.1", 1);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(done);
  EXPECT_EQ(failures.Waiting("10.2.0.1"), 0u);
  for (std::thread& t : threads) t.join();
  extra.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(failures.Waiting("10.2.0.1"), 0u);
}

// Guesses at one account from many addresses: checked one at a time, and
// past the lock's failures refused unchecked until the lock is over.
TEST(LoginFailures, AnAccountLockLetsFewGuessesBeChecked) {
  LoginFailures failures;
  const AccountLock lock{3, 60, 30};
  std::atomic<int> checked{0};
  std::atomic<int> refused{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int n = 0; n < 12; ++n) {
    threads.emplace_back([&, n] {
      const std::string peer = "10.0.1." + std::to_string(n);
      AccountTurn turn(failures, "+447700900002", 1000, lock);
      if (!turn.taken()) {
        EXPECT_EQ(turn.locked_seconds(), 30);
        ++refused;
        return;
      }
      if (++inside > 1) overlapped = true;
      ++checked;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      --inside;
      turn.End(true);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(checked, 3);
  EXPECT_EQ(refused, 9);
  EXPECT_FALSE(overlapped);
  struct Case {
    const char* account;
    int64_t now;
    bool taken;
    int64_t locked_seconds;
  } cases[] = {
      {"+447700900002", 1029, false, 1},  // to its last second
      {"+447700900003", 1029, true, 0},   // another account is not locked
      {"+447700900002", 1030, true, 0},   // the lock is over
  };
  for (const Case& c : cases) {
    int64_t left = -1;
    const bool taken = failures.TakeAccountTurn(c.account, c.now, lock, &left);
    EXPECT_EQ(taken, c.taken) << c.account << " " << c.now;
    EXPECT_EQ(left, c.locked_seconds) << c.account << " " << c.now;
    if (taken) failures.EndAccountTurn(c.account, false, c.now, lock);
  }
  // The right password starts the count again; failures further apart than
  // the window do not add up; without a lock nothing is counted.
  const std::pair<int64_t, bool> logins[] = {{2000, true},  {2001, false}, {2002, true},
                                             {2003, true},  {2070, true},  {2071, true},
                                             {2072, true}};
  for (const auto& [now, failed] : logins) {
    ASSERT_TRUE(failures.TakeAccountTurn("+447700900002", now, lock)) << now;
    failures.EndAccountTurn("+447700900002", failed, now, lock);
  }
  EXPECT_FALSE(failures.TakeAccountTurn("+447700900002", 2073, lock));
  for (int n = 0; n < 5; ++n) {
    ASSERT_TRUE(failures.TakeAccountTurn("+447700900004", 3000, AccountLock{}));
    failures.EndAccountTurn("+447700900004", true, 3000, AccountLock{});
  }
}

}  // namespace
}  // namespace common
