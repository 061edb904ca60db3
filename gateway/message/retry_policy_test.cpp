// Retry waits, final failures and reject lists.
#include "gateway/message/retry_policy.h"

#include <gtest/gtest.h>

#include "common/queue/queue_file_claim.h"
#include "gateway/message/queue_test_env.h"
#include "platform/thread.h"

namespace gw {
namespace {

using test::QueueTest;

// Takes SetOrvik, root, WriteFile and Age from QueueTest.
class RetryPolicyTest : public QueueTest {};

// Fast's own section sets 10 s and slow has none, so it uses [ORVIK]'s 60 s; an empty connection
// reads [ORVIK] only. A failure 15 s ago is due under 10 s but not under 60 s.
TEST_F(RetryPolicyTest, AConnectionSectionOverridesTheGlobalKeys) {
  SetOrvik("ORVIK", "RetryDelay", "60");
  SetOrvik("SMPP - fast:1", "RetryDelay", "10");
  QueueTime fifteen_ago = QueueTimeFromEpoch(plat::NowEpochSeconds() - 15);
  EXPECT_TRUE(IsRetryDue(2, fifteen_ago, "SMPP - fast:1"));
  EXPECT_FALSE(IsRetryDue(2, fifteen_ago, "SMPP - slow:1"));
  EXPECT_FALSE(IsRetryDue(2, fifteen_ago, ""));
  // No failure yet, no time, or a malformed time (the year 2000): due.
  EXPECT_TRUE(IsRetryDue(0, fifteen_ago, ""));
  EXPECT_TRUE(IsRetryDue(5, QueueTime(), ""));
  EXPECT_TRUE(IsRetryDue(5, ParseTimestamp("1234567"), ""));

  EXPECT_EQ(GetRetryMaxAttempts(""), 20);
  SetOrvik("SMPP - fast:1", "RetryMaxAttempts", "3");
  EXPECT_EQ(GetRetryMaxAttempts("SMPP - fast:1"), 3);
  // Slow has no key of its own, so it falls back to [ORVIK]'s "abc", which reads as 0.
  SetOrvik("ORVIK", "RetryMaxAttempts", "abc");
  EXPECT_EQ(GetRetryMaxAttempts("SMPP - slow:1"), 0);  // not a number: 0
}

TEST_F(RetryPolicyTest, InitialRetryTimes) {
  struct Case {
    uint32_t starts;
    int64_t wait;
  } without[] = {{0, 0}, {1, 20}, {2, 40}, {14, 280}, {15, 300}, {40, 300}};
  for (const Case& c : without) {
    int64_t before = plat::NowEpochSeconds();
    int64_t at = GetInitialRetryTime(c.starts, "HTTP - h:1");
    // The clock is read before and after the call, so a tick between them still passes.
    EXPECT_GE(at, before + c.wait) << c.starts;
    EXPECT_LE(at, plat::NowEpochSeconds() + c.wait) << c.starts;
  }
  // With InitRetryDelay 10 and a cap of 25, one failed start waits 10 s and three reach the cap.
  SetOrvik("HTTP - h:1", "InitRetryDelay", "10");
  SetOrvik("HTTP - h:1", "InitRetryDelayMax", "25");
  int64_t before = plat::NowEpochSeconds();
  EXPECT_GE(GetInitialRetryTime(1, "HTTP - h:1"), before + 10);
  EXPECT_GE(GetInitialRetryTime(3, "HTTP - h:1"), before + 25);
  EXPECT_LE(GetInitialRetryTime(3, "HTTP - h:1"), plat::NowEpochSeconds() + 25);
}

TEST_F(RetryPolicyTest, AgeRunsFromTheFirstAttempt) {
  std::string path = root() + "A.REQ";
  WriteFile(path, "[SMS]\r\nPhoneNumber=1\r\n");
  plat::File file;
  ASSERT_EQ(common::ClaimQueueFile(path, file), common::ClaimResult::Claimed);
  // 1439 minutes is under the default RetryMaxAge of 1440, and 1441 is over it.
  Age(path, 1439 * 60);
  EXPECT_FALSE(IsPastRetryMaxAge(file, ""));
  Age(path, 1441 * 60);
  EXPECT_TRUE(IsPastRetryMaxAge(file, ""));
  // A file rewritten by a retry keeps its first attempt.
  Age(path, 0);
  QueueTime long_ago = QueueTimeFromEpoch(plat::NowEpochSeconds() - 1441 * 60);
  EXPECT_TRUE(IsPastRetryMaxAge(file, "", long_ago));
  // Raising RetryMaxAge to 2000 minutes makes the same 1441-minute-old message young again.
  SetOrvik("ORVIK", "RetryMaxAge", "2000");
  EXPECT_FALSE(IsPastRetryMaxAge(file, "", long_ago));

  EXPECT_TRUE(IsDelayElapsed(0, QueueTimeFromEpoch(plat::NowEpochSeconds())));
  EXPECT_TRUE(IsDelayElapsed(5, QueueTime()));
  // 5 minutes is 300 s, so 60 s has not elapsed and 301 s has.
  EXPECT_FALSE(IsDelayElapsed(5, QueueTimeFromEpoch(plat::NowEpochSeconds() - 60)));
  EXPECT_TRUE(IsDelayElapsed(5, QueueTimeFromEpoch(plat::NowEpochSeconds() - 301)));
}

// SMPP entries are hexadecimal, so "45" matches 0x45 and "0X58" matches 0x58; non-SMPP entries are
// exact text, so "04" misses 4; ",,;" holds only empty entries and matches nothing.
TEST(RejectLists, SmppInHexadecimalOthersAsWritten) {
  struct Case {
    const char* list;
    int64_t code;
    bool smpp;
    bool rejected;
  } cases[] = {
      {"0x000B, 45", 0x0B, true, true},
      {"0x000B, 45", 0x45, true, true},
      {"0x000B, 45", 0x04, true, false},
      {"0b;  0X58 ", 0x58, true, true},
      {"All", 0x0B, true, true},
      {"All", 0x58, true, false},
      {"All", 0x14, true, false},
      {"all", -1, true, false},
      {"All", -3, false, false},
      {"All", 24, false, true},
      {"04; 24", 24, false, true},
      {"04; 24", 4, false, false},
      {"", 1, false, false},
      {",,;", 0, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRejectCodeInList(c.list, c.code, c.smpp), c.rejected)
        << c.list << " / " << c.code << (c.smpp ? " smpp" : "");
  }
}

TEST_F(RetryPolicyTest, SmppFailuresThatAreFinal) {
  // Under "All", 0x45 is final at once at count 0.
  SetOrvik("ORVIK", "SMPPRejectErrorCodes", "All");
  // Throttling and a full queue are never final, whatever the count.
  EXPECT_FALSE(IsFinalSmppFailure(0x58, 50, 20, false));
  EXPECT_FALSE(IsFinalSmppFailure(0x14, 50, 20, false));
  EXPECT_TRUE(IsFinalSmppFailure(0x45, 0, 20, false));
  // But they are once the message is too old.
  EXPECT_TRUE(IsFinalSmppFailure(0x58, 0, 20, true));
  // With an empty list only the built-in statuses and the count decide.
  SetOrvik("ORVIK", "SMPPRejectErrorCodes", "");
  EXPECT_TRUE(IsFinalSmppFailure(0x0B, 0, 20, false));
  EXPECT_TRUE(IsFinalSmppFailure(0x66, 0, 20, false));
  // With 19 earlier failures and 20 attempts, 20 < 20 is false, so a retry follows; with 20, 20 <
  // 21 makes it final.
  EXPECT_FALSE(IsFinalSmppFailure(0x45, 19, 20, false));
  EXPECT_TRUE(IsFinalSmppFailure(0x45, 20, 20, false));
  // -1 is neither listed nor a built-in final status, and 3 failures are within the 20 attempts.
  EXPECT_FALSE(IsFinalSmppFailure(-1, 3, 20, false));
  EXPECT_TRUE(IsRetryCountExhausted(20, 20));
  EXPECT_FALSE(IsRetryCountExhausted(19, 20));
}

}  // namespace
}  // namespace gw
