#include "common/login_failures.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(LoginFailures, CountsPerAddressAndAccountAndSurviveOtherLogins) {
  LoginFailures failures;
  int64_t now = 1000;
  // Guesses at several accounts from one address: the address's count rises.
  EXPECT_EQ(failures.Failed("10.0.0.1", "anna", now), 1u);
  EXPECT_TRUE(failures.Delayed("10.0.0.1", now));
  EXPECT_FALSE(failures.Delayed("10.0.0.2", now));
  now += 1;
  EXPECT_FALSE(failures.Delayed("10.0.0.1", now));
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
  EXPECT_FALSE(failures.Delayed("10.0.0.9", now));
  EXPECT_EQ(failures.Failed("10.0.0.9", "z", now), 1u);
}

TEST(LoginFailures, AnAccountsDelayHoldsForEveryAddress) {
  LoginFailures failures;
  int64_t now = 1000;
  EXPECT_EQ(failures.Failed("10.0.0.1", "admin", now), 1u);
  now += 1;
  EXPECT_EQ(failures.Failed("10.0.0.2", "admin", now), 2u);
  EXPECT_TRUE(failures.AccountDelayed("ADMIN", now + 1));
  EXPECT_FALSE(failures.Delayed("10.0.0.3", now + 1));  // a fresh address...
  EXPECT_FALSE(failures.AccountDelayed("other", now + 1));
  EXPECT_FALSE(failures.AccountDelayed("admin", now + 2));  // ...until it has run
}

}  // namespace
}  // namespace common
