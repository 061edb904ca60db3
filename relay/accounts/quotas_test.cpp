// Quotas and credit of the relay's accounts on a real data directory: the
// counter files judged by their bytes.
#include "relay/accounts/quotas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/queue/day_counter.h"
#include "common/quota/account_quota.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/settings.h"

namespace relay {
namespace {

// Reads the whole file as raw bytes; a missing or unopenable file reads as an empty string, which
// TodaysSlot then takes as a count of 0.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent directories first, so a test can seed a counter in an account directory that
// does not exist yet; an existing file is replaced.
void WriteBytes(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Encodes v as four little-endian bytes, the form of one day slot and of the older credit counter:
// 4000 (0x0FA0) gives A0 0F 00 00.
std::string Le32(uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
               static_cast<char>(v >> 24)};
  return std::string(b, 4);
}

// Today's slot is CounterSlot's index times 4 bytes; a file too short to hold that slot (including
// a missing one) counts as 0, so "nothing written" and "written as 0" look alike here.
uint32_t TodaysSlot(const std::string& image) {
  const common::QuotaDate d = common::LocalQuotaDate();
  const int slot = common::CounterSlot(d.year, d.month, d.day);
  if (image.size() < static_cast<size_t>(slot + 1) * 4) return 0;
  uint32_t v;
  std::memcpy(&v, image.data() + slot * 4, 4);
  return v;
}

// A quota file whose today's slot holds count.
std::string PageWithToday(uint32_t count) {
  // 1464 bytes is 366 four-byte day slots, the full size of a year's quota file; only today's slot
  // is non-zero.
  const common::QuotaDate d = common::LocalQuotaDate();
  std::string page(1464, '\0');
  const std::string v = Le32(count);
  page.replace(static_cast<size_t>(common::CounterSlot(d.year, d.month, d.day)) * 4, 4, v);
  return page;
}

class RelayQuotasTest : public test::DataDirTest {
 protected:
  // Each test starts from default settings, so limits set by an earlier test never carry over.
  void SetUp() override {
    test::DataDirTest::SetUp();
    SetRelaySettings(RelaySettings());
    // The year comes from the same LocalQuotaDate the code under test uses, so the expected file
    // names match the file it writes.
    year_ = std::to_string(common::LocalQuotaDate().year);
  }
  std::string VaspIn(const std::string& account) {
    return GetVaspConfigDir() + "VASPIN/" + account + "/";
  }
  // The default MMS user limits set, and the quota file of +4477001 with
  // today's count; its path.
  std::string UserQuotaToday(uint32_t per_day, uint32_t per_month, uint32_t count) {
    // Replaces all settings, so only the two MMS defaults differ from the defaults.
    RelaySettings s;
    s.MmsDefaultMsgLimitPerDay = per_day;
    s.MmsDefaultMsgLimitPerMonth = per_month;
    SetRelaySettings(s);
    const std::string path = GetQuibUserDirectory("+4477001") + "+4477001-" + year_ + ".QTA";
    WriteBytes(path, PageWithToday(count));
    return path;
  }
  std::string year_;
};

TEST_F(RelayQuotasTest, MmsUserDayLimitCountsToTheLimitThenRefusesWithTheText) {
  // Per-day limit 10 with 9 already counted: one more fits, a second would make 11.
  const std::string path = UserQuotaToday(10, 0, 9);

  std::string text;
  EXPECT_TRUE(CheckMmsMessageQuota("+4477001", 1, true, &text));
  EXPECT_EQ(TodaysSlot(ReadBytes(path)), 9u) << "check only writes nothing";
  EXPECT_TRUE(CheckMmsMessageQuota("+4477001", 1, false, &text));
  EXPECT_EQ(TodaysSlot(ReadBytes(path)), 10u);
  // 10 + 2 = 12 exceeds 10, so the commit is refused and nothing is added; the file keeps its
  // size.
  EXPECT_FALSE(CheckMmsMessageQuota("+4477001", 2, false, &text));
  EXPECT_EQ(text,
            "MMS Account +4477001:  message quota exceeded.  Account can generate no more than "
            "10 messages per day.");
  EXPECT_EQ(TodaysSlot(ReadBytes(path)), 10u);
  EXPECT_EQ(ReadBytes(path).size(), 1464u);
  // The refusal leaves the user's once-a-day report marker next to the quota file.
  EXPECT_TRUE(std::filesystem::exists(GetQuibUserDirectory("+4477001") + "+4477001-QUOTA.ERR"));

  // A second refusal the same day is not reported again: the marker stays
  // as the first one left it.
  const auto first = std::filesystem::last_write_time(GetQuibUserDirectory("+4477001") +
                                                      "+4477001-QUOTA.ERR");
  EXPECT_FALSE(CheckMmsMessageQuota("+4477001", 2, false, &text));
  EXPECT_EQ(std::filesystem::last_write_time(GetQuibUserDirectory("+4477001") +
                                             "+4477001-QUOTA.ERR"),
            first);
}

TEST_F(RelayQuotasTest, LimitsTakeTheRecordOnlyWhenBothDefaultsAreSet) {
  quibdll::MmsUserRecord user;
  user.SetPhoneNumber("+4477001");
  // Only the record's daily limit is set; its monthly limit stays 0, so the default month limit
  // remains.
  user.SetU32(quibdll::MmsUserRecord::kDailyLimit, 3);
  ASSERT_TRUE(quibdll::QuibAddUser(user));
  struct Case {
    uint32_t day, month;
    uint32_t want_day, want_month;
  };
  // A default of 0 reads as kNoQuotaLimit; the record's 3 replaces the day limit only in the last
  // case, where both defaults are non-zero, while the month stays at the default 100.
  const Case cases[] = {
      {0, 0, common::kNoQuotaLimit, common::kNoQuotaLimit},
      {0, 100, common::kNoQuotaLimit, 100},
      {50, 100, 3, 100},
  };
  for (const Case& c : cases) {
    RelaySettings s;
    s.MmsDefaultMsgLimitPerDay = c.day;
    s.MmsDefaultMsgLimitPerMonth = c.month;
    SetRelaySettings(s);
    uint32_t day = 0, month = 0;
    GetMmsUserMessageLimits("+4477001", day, month);
    EXPECT_EQ(day, c.want_day) << c.day << "/" << c.month;
    EXPECT_EQ(month, c.want_month) << c.day << "/" << c.month;
  }
}

// A user's own limits that cannot be read are no grounds for a refusal for
// good, nor for letting through what they forbid: a check refuses for now,
// a count (the message is taken) counts without judging.
TEST_F(RelayQuotasTest, UnreadableUserLimitsRefuseACheckForNowAndStillCount) {
  // Both defaults set (1/day, 10/month), so the user's record is needed; 5 already counted is over
  // the day limit, but with the store broken that limit cannot be judged.
  const std::string path = UserQuotaToday(1, 10, 5);
  test::BreakUserStore(dir_);
  uint32_t day = 0, month = 0;
  EXPECT_FALSE(GetMmsUserMessageLimits("+4477001", day, month));
  std::string text;
  // Check only: kStoreFailed with the try-later text rather than a lasting refusal, and the
  // counter stays at 5.
  EXPECT_EQ(CheckMmsUserQuota("+4477001", 1, true, &text), QuotaCheck::kStoreFailed);
  EXPECT_EQ(text, "User store failure; try again later");
  EXPECT_FALSE(CheckMmsMessageQuota("+4477001", 1, true, &text));
  EXPECT_EQ(TodaysSlot(ReadBytes(path)), 5u);
  // Committing: counted to 6 without judging, and no refusal report is made.
  EXPECT_EQ(CheckMmsUserQuota("+4477001", 1, false, &text), QuotaCheck::kAllowed);
  EXPECT_EQ(TodaysSlot(ReadBytes(path)), 6u);
  EXPECT_FALSE(std::filesystem::exists(GetQuibUserDirectory("+4477001") + "+4477001-QUOTA.ERR"));
  // Limits that need no record need no store.
  UserQuotaToday(1, 0, 5);
  EXPECT_TRUE(GetMmsUserMessageLimits("+4477001", day, month));
  EXPECT_EQ(CheckMmsUserQuota("+4477001", 1, true, &text), QuotaCheck::kRefused);
}

TEST_F(RelayQuotasTest, DisabledUserStatsCountNothing) {
  RelaySettings s;
  s.DisableMMSUserStats = true;
  s.MmsDefaultMsgLimitPerDay = 1;
  s.MmsDefaultMsgLimitPerMonth = 1;
  SetRelaySettings(s);
  // Five messages against limits of 1 pass, and no quota file is created at all.
  EXPECT_TRUE(CheckMmsMessageQuota("+4477001", 5, false, nullptr));
  EXPECT_FALSE(std::filesystem::exists(GetQuibUserDirectory("+4477001") + "+4477001-" + year_ +
                                       ".QTA"));
}

TEST_F(RelayQuotasTest, ProviderQuotaAndCredit) {
  quibdll::VaspAccountRecord record;
  record.SetName("acme");
  record.SetDailyLimit(4);
  ASSERT_TRUE(quibdll::VASPAddUser(record));
  // Credit of 3 messages; quota 4 per day.
  WriteBytes(VaspIn("acme") + "MMS.CTR", Le32(3));

  std::string text;
  // Three fit the credit; the fourth message is short of credit.
  EXPECT_TRUE(CheckMmsMessageQuota("VASP:acme", 3, false, &text));
  EXPECT_EQ(ReadBytes(VaspIn("acme") + "MMS.CTR"), Le32(0));
  // Check only: the quota allows 3 + 1 = 4, but credit 0 - 1 is short, so the credit text is
  // given.
  EXPECT_FALSE(CheckVaspMessageQuota("VASP:acme", 1, true, &text));
  EXPECT_EQ(text, "VASP Account acme:  credit limit exceeded.");

  // Over the quota: refused with the quota's text, the credit untouched.
  WriteBytes(VaspIn("acme") + "MMS.CTR", Le32(10));
  // 3 + 2 = 5 exceeds 4, so the quota refuses; the name without "VASP:" is the same account, and
  // the credit of 10 is not debited.
  EXPECT_FALSE(CheckVaspMessageQuota("acme", 2, false, &text));
  EXPECT_EQ(text,
            "VASP Account acme:  message quota exceeded.  Account can generate no more than 4 "
            "messages per day.");
  EXPECT_EQ(ReadBytes(VaspIn("acme") + "MMS.CTR"), Le32(10));
  EXPECT_EQ(TodaysSlot(ReadBytes(VaspIn("acme") + year_ + ".QTA")), 3u);
  EXPECT_TRUE(std::filesystem::exists(VaspIn("acme") + "QUOTA.ERR"));
}

TEST_F(RelayQuotasTest, CreditResults) {
  WriteBytes(VaspIn("acme") + "MMS.CTR", Le32(3));
  std::string text;
  // Credit 3 less 5 returns -2, while the file is written as 0.
  EXPECT_EQ(AdjustVaspCredit("VASP:acme", &text, 5, false), -2);
  EXPECT_EQ(ReadBytes(VaspIn("acme") + "MMS.CTR"), Le32(0)) << "committed as 0 when short";
  // "localsystem" and an account with no MMS.CTR are not charged and get the fixed results; "../x"
  // is not one plain path level and is refused with -1.
  EXPECT_EQ(AdjustVaspCredit("localsystem", nullptr, 1, false), 1000);
  EXPECT_EQ(AdjustVaspCredit("other", nullptr, 1, false), 1001);
  EXPECT_EQ(AdjustVaspCredit("../x", &text, 1, false), -1);
  EXPECT_EQ(text, "Account name refused");

  // SMS accounts: the older 4-byte counter holding 5 allows five, and a
  // committed message leaves the 8-byte form with 4,000 thousandths.
  const std::string ctr = GetUsersDirectory("alice") + "SMS.CTR";
  WriteBytes(ctr, Le32(5));
  // The 4-byte counter of 5 is whole messages; one message costs 1000 thousandths, so 4000 is
  // left, written as 8 bytes, and 4 whole messages are returned.
  EXPECT_EQ(AdjustCreditUnits("alice", &text, 1, false), 4);
  EXPECT_EQ(ReadBytes(ctr), Le32(4000) + std::string(4, '\0'));
  EXPECT_EQ(AdjustCredit("localsystem", nullptr, 1000, false), 1000000);
  // "bob" has no SMS.CTR, so like "localsystem" he is unlimited.
  EXPECT_EQ(AdjustCredit("bob", nullptr, 1000, false), 1000000);
  // 4 left, 5 asked: short, so -1 and the credit text.
  EXPECT_EQ(AdjustCreditUnits("alice", &text, 5, true), -1);
  EXPECT_EQ(text, "Account alice:  credit limit exceeded.");
}

// A provider without a credit counter is remembered as such for the rest
// of one request only: a counter made or removed between requests counts
// at the next one.
TEST_F(RelayQuotasTest, MissingCreditCounterIsRememberedForOneRequest) {
  const std::string ctr = VaspIn("acme") + "MMS.CTR";
  {
    // Each ConfigReadScope stands for one request; "no counter" found inside it holds until the
    // scope ends.
    pradlo::ConfigReadScope request;
    EXPECT_EQ(AdjustVaspCredit("VASP:acme", nullptr, 1, true), kNoVaspCounterCredit);
    WriteBytes(ctr, Le32(5));
    // The counter written within the same request is ignored, so nothing is charged.
    EXPECT_EQ(AdjustVaspCredit("VASP:acme", nullptr, 1, false), kNoVaspCounterCredit);
  }
  EXPECT_EQ(ReadBytes(ctr), Le32(5)) << "not charged in the request that found none";
  {
    pradlo::ConfigReadScope request;
    // A new request sees the counter: 5 - 1 = 4, written back.
    EXPECT_EQ(AdjustVaspCredit("VASP:acme", nullptr, 1, false), 4);
    EXPECT_EQ(ReadBytes(ctr), Le32(4));
    std::filesystem::remove(ctr);
    // Once found missing, the later re-created counter of 5 is again ignored for the rest of this
    // request.
    EXPECT_EQ(AdjustVaspCredit("VASP:acme", nullptr, 1, false), kNoVaspCounterCredit);
    WriteBytes(ctr, Le32(5));
    EXPECT_EQ(AdjustVaspCredit("VASP:acme", nullptr, 1, false), kNoVaspCounterCredit);
  }
  {
    pradlo::ConfigReadScope request;
    // The next request charges the re-created counter: 5 - 2 = 3.
    EXPECT_EQ(AdjustVaspCredit("VASP:acme", nullptr, 2, false), 3);
  }
  EXPECT_EQ(ReadBytes(ctr), Le32(3));
}

TEST_F(RelayQuotasTest, SmsAccountQuotaAndRouteCounter) {
  RelaySettings s;
  // One per day, five per month: the second message of the day is refused.
  s.SmsDefaultMsgLimitPerDay = 1;
  s.SmsDefaultMsgLimitPerMonth = 5;
  SetRelaySettings(s);
  std::string text;
  EXPECT_TRUE(CheckMessageQuota("alice", 1, false, &text));
  EXPECT_FALSE(CheckMessageQuota("alice", 1, false, &text));
  EXPECT_EQ(text,
            "Account alice:  message quota exceeded.  Account can send no more than 1 messages "
            "per day.");
  EXPECT_TRUE(CheckMessageQuota("localsystem", 100, false, &text));
  // "a/b" is not one plain path level, so it is refused.
  EXPECT_FALSE(CheckMessageQuota("a/b", 1, false, &text));

  // "VASP:acme" and "acme" name the same route file; the check-only call adds nothing, so today's
  // slot holds 2.
  EXPECT_TRUE(CheckVaspOutQuota("VASP:acme", 2, false));
  EXPECT_TRUE(CheckVaspOutQuota("acme", 1, true));
  EXPECT_EQ(TodaysSlot(ReadBytes(GetVaspConfigDir() + "VASPOUT/acme/" + year_ + ".QTA")), 2u);
  // A route is never refused; ".." is not counted, but the call still returns true.
  EXPECT_TRUE(CheckVaspOutQuota("..", 1, false));
}

}  // namespace
}  // namespace relay
