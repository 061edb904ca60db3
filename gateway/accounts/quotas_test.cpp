// Account quotas and credit as the submission servers use them: limits from
// the settings and the account record, counting, refusal texts, the
// once-a-day report and the credit counter.
#include "gateway/accounts/quotas.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/queue/day_counter.h"
#include "gateway/core/services_test_env.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace gw {
namespace {

// Tests the account quota and credit functions against a services test environment. The fixture
// replaces the global settings, adds account records to the user file, and reads the day counter
// and credit counter files directly. Alert mails are counted as files in QUIBOUT/. Each test
// checks what the submission servers rely on: where the limits come from, counting, refusal texts,
// the once-a-day report and the lifecycle of the credit counter.
class QuotasTest : public test::ServicesTest {
 protected:
  void SetLimits(uint32_t per_day, uint32_t per_month) {
    // A fresh GlobalSettings is installed, so every setting other than the two limits keeps its
    // default.
    GlobalSettings settings;
    settings.DefaultMsgLimitPerDay = per_day;
    settings.DefaultMsgLimitPerMonth = per_month;
    SetSettings(settings);
  }

  void AddAccount(const std::string& name, uint32_t per_day, uint32_t per_month) {
    pradlo::SmsAccountRecord r;
    r.SetText(pradlo::SmsAccountRecord::kUserName, pradlo::SmsAccountRecord::kPassword, name);
    r.SetU32(pradlo::SmsAccountRecord::kDailyLimit, per_day);
    r.SetU32(pradlo::SmsAccountRecord::kMonthlyLimit, per_month);
    pradlo::SmsUserFile* users = pradlo::SMSOpenUserFile(true);
    ASSERT_NE(users, nullptr);
    // ASSERT in a void helper ends only this helper, and the test then continues without the
    // record.
    ASSERT_TRUE(pradlo::SMSAddUser(users, r));
    pradlo::SMSCloseUserFile(users);
  }

  std::string AccountFile(const std::string& account, const std::string& name) {
    return Path("USERS/" + account + "/" + name);
  }

  uint32_t TodayCount(const std::string& account) {
    plat::LocalTime now = plat::GetLocalTime();
    std::string image =
        ReadFile(AccountFile(account, std::to_string(now.year) + ".QTA"));
    // Each day's counter is a 4-byte value at its slot. For example, slot 10 needs a file of at
    // least 44 bytes, and a shorter file reads as a count of 0.
    int slot = common::CounterSlot(now.year, now.month, now.day);
    if (image.size() < static_cast<size_t>(slot + 1) * 4) return 0;
    uint32_t v;
    // Copied in native byte order, as the counter file stores it.
    std::memcpy(&v, image.data() + slot * 4, 4);
    return v;
  }

  size_t AlertMails() { return List(Path("QUIBOUT/")).size(); }

  static std::string Le64(int64_t v) {
    // The expected byte image of SMS.CTR for credit v, compared byte for byte with the file.
    auto image = common::EncodeCreditCounter(v);
    return std::string(image.begin(), image.end());
  }
};

TEST_F(QuotasTest, LimitsComeFromTheRecordOnlyWhenBothDefaultsAreSet) {
  AddAccount("alice", 5, 0);
  struct Case {
    uint32_t default_day, default_month, day, month;
  } cases[] = {
      {kNoLimit, kNoLimit, kNoLimit, kNoLimit},  // record not consulted
      {kNoLimit, 100, kNoLimit, 100},            // one default unset: still not
      {10, 100, 5, 100},                         // the record's 0 keeps the default
  };
  for (const Case& c : cases) {
    SetLimits(c.default_day, c.default_month);
    uint32_t day = 0, month = 0;
    GetQuotaLimits("ALICE", day, month);  // names match without regard to case
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(month, c.month);
  }
  SetLimits(10, 100);
  uint32_t day = 0, month = 0;
  // An account without a record keeps the defaults unchanged.
  GetQuotaLimits("nobody", day, month);
  EXPECT_EQ(day, 10u);
  EXPECT_EQ(month, 100u);
}

TEST_F(QuotasTest, ThirdMessageOverADailyLimitOfTwoIsRefusedAndReportedOnce) {
  // An alert recipient makes a refusal produce a mail in QUIBOUT/, and DisableEventLog keeps the
  // event log out of the test.
  SetOrvik("ORVIK", "AlertEMailRecip", "ops@example.org");
  SetOrvik("ORVIK", "DisableEventLog", "Yes");
  SetLimits(2, kNoLimit);

  std::string message;
  // With check_only, exactly 2 messages fit a daily limit of 2 and nothing is counted.
  EXPECT_TRUE(CheckMessageQuota("bob", &message, 2, true));
  EXPECT_EQ(TodayCount("bob"), 0u);  // checking counts nothing
  EXPECT_TRUE(CheckMessageQuota("bob", &message, 1, false));
  EXPECT_TRUE(CheckMessageQuota("bob", &message, 1, false));
  EXPECT_EQ(ReadFile(AccountFile("bob", std::to_string(plat::GetLocalTime().year) + ".QTA"))
                .size(),
            1464u);
  EXPECT_EQ(TodayCount("bob"), 2u);
  EXPECT_FALSE(Exists(AccountFile("bob", "QUOTA.ERR")));

  // A third message would make 3 against a limit of 2, so it is refused, the count stays 2, and
  // the first refusal writes QUOTA.ERR and one mail.
  EXPECT_FALSE(CheckMessageQuota("bob", &message, 1, false));
  EXPECT_EQ(message,
            "Account bob:  message quota exceeded.  Account can send no more than 2 messages "
            "per day.");
  EXPECT_EQ(TodayCount("bob"), 2u);
  EXPECT_TRUE(Exists(AccountFile("bob", "QUOTA.ERR")));
  EXPECT_EQ(AlertMails(), 1u);

  EXPECT_FALSE(CheckMessageQuota("bob", nullptr, 1, true));
  EXPECT_EQ(AlertMails(), 1u);  // one report a day

  SetLimits(kNoLimit, 2);
  // The month's count already holds the 2 messages counted today, so one more exceeds a monthly
  // limit of 2.
  EXPECT_FALSE(CheckMessageQuota("bob", &message, 1, true));
  EXPECT_EQ(message,
            "Account bob:  message quota exceeded.  Account can send no more than 2 messages "
            "per month.");
}

TEST_F(QuotasTest, LocalSystemIsNeverLimitedAndBadNamesAreRefused) {
  SetLimits(1, 1);
  // The name is matched without regard to case, so "LocalSystem" passes a limit of 1 three times
  // over and no USERS/ directory is created.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(CheckMessageQuota("LocalSystem", nullptr, 5, false));
  EXPECT_EQ(AdjustCredit("localsystem", nullptr, 5000, false), kUnlimitedCredit);
  EXPECT_FALSE(Exists(Path("USERS/")));

  // Path separators, "..", and the empty name are all refused by every entry point, and nothing is
  // created inside or outside the data directory.
  for (const char* name : {"../evil", "a/b", "..", ""}) {
    std::string message;
    EXPECT_FALSE(CheckMessageQuota(name, &message, 1, false)) << name;
    EXPECT_EQ(message, "Account name refused");
    EXPECT_EQ(AdjustCredit(name, &message, 1000, true), -1) << name;
    EXPECT_FALSE(CreateCreditCounter(name)) << name;
    EXPECT_FALSE(HasCreditCounter(name)) << name;
  }
  EXPECT_FALSE(Exists(Path("evil")));
  EXPECT_FALSE(Exists(Path("USERS/")));
}

TEST_F(QuotasTest, CreditIsChargedOnlyWithACounter) {
  SetOrvik("ORVIK", "AlertEMailRecip", "ops@example.org");
  SetOrvik("ORVIK", "DisableEventLog", "Yes");
  std::string message;
  EXPECT_FALSE(HasCreditCounter("carol"));
  // Without a counter, credit is unlimited, and in units that is 1000 whole messages.
  EXPECT_EQ(AdjustCredit("carol", &message, 1000, false), kUnlimitedCredit);
  EXPECT_EQ(AdjustCreditUnits("carol", &message, 1, false), kUnlimitedCredit / 1000);

  ASSERT_TRUE(CreateCreditCounter("carol"));
  EXPECT_TRUE(HasCreditCounter("carol"));
  EXPECT_EQ(AdjustCredit("carol", nullptr, -2500, false), 2500);  // add 2.5
  // 2500 minus 2000 leaves 500 thousandths on file, which is 0 whole messages, with no refusal
  // text.
  EXPECT_EQ(AdjustCreditUnits("carol", &message, 2, false), 0);    // 0.5 left
  EXPECT_EQ(ReadFile(AccountFile("carol", "SMS.CTR")), Le64(500));
  EXPECT_TRUE(message.empty());

  // 500 minus 1000 reports -500, but the counter is stored as 0, and the refusal sends one mail.
  EXPECT_EQ(AdjustCredit("carol", &message, 1000, false), -500);
  EXPECT_EQ(message, "Account carol:  credit limit exceeded.");
  EXPECT_EQ(ReadFile(AccountFile("carol", "SMS.CTR")), Le64(0));
  // Even a check_only unit against zero credit yields -1, and the same day adds no second mail.
  EXPECT_EQ(AdjustCreditUnits("carol", &message, 1, true), -1);
  EXPECT_EQ(AlertMails(), 1u);

  EXPECT_TRUE(DeleteCreditCounter("carol"));
  EXPECT_FALSE(HasCreditCounter("carol"));
  // Once the counter is deleted, the account is unlimited again.
  EXPECT_EQ(AdjustCredit("carol", &message, 1000, false), kUnlimitedCredit);
}

TEST_F(QuotasTest, RecipientChargesDefaultToOneMessage) {
  common::StringList recipients, charges, none;
  for (const char* r : {"111", "222", "333"}) common::StringListAdd(recipients, r);
  // Two charge entries against three recipients exercise the empty-text case and the missing-entry
  // case.
  common::StringListAdd(charges, "0.25");
  common::StringListAdd(charges, "");
  EXPECT_EQ(GetRecipientCharge(charges, 0), 250);
  EXPECT_EQ(GetRecipientCharge(charges, 1), 1000);  // empty text
  EXPECT_EQ(GetRecipientCharge(charges, 2), 1000);  // no entry
  EXPECT_EQ(GetRecipientCharge(none, 0), 1000);     // no list
  EXPECT_EQ(SumRecipientCharges(recipients, charges, 2), (250 + 1000 + 1000) * 2);
  EXPECT_EQ(SumRecipientCharges(recipients, none, 1), 3000);
}

}  // namespace
}  // namespace gw
