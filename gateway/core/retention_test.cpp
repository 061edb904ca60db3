/*
 * Exercises the retention purges on a scratch tree from ServicesTest. Each test builds log files
 * named by dates counted back from today, backdates other files with Age, adds symbolic links and
 * held lock files, runs one purge and checks which files survive. The trees the gateway purges
 * (logs, USERS, Q, SMS-IN, SMPPData, MMSINQ) appear to resolve under the scratch directory, so the
 * tests use paths relative to it.
 */
#include "gateway/core/retention.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "gateway/core/services_test_env.h"
#include "platform/lock_file.h"
#include "platform/thread.h"

namespace gw {
namespace {

using test::ServicesTest;
namespace chr = std::chrono;

// Seconds in a day, the same value retention.cpp uses for its day-based limits.
constexpr long kDay = 86400;

class RetentionTest : public ServicesTest {
 protected:
  // "<prefix>yyyymmdd.LOG" of the local date days ago.
  static std::string LogName(const char* prefix, int days_ago) {
    // Counts back on the calendar from the local date, so month and year ends come out right. The
    // name is then formatted as prefix followed by yyyymmdd and ".LOG".
    plat::LocalTime now = plat::GetLocalTime();
    chr::year_month_day date{chr::sys_days(chr::year{now.year} / now.month / now.day) -
                             chr::days{days_ago}};
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d%02u%02u.LOG", prefix, static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return name;
  }
  // Writes one byte. When age_seconds is not zero, the file's time is then moved that far into the
  // past, so it falls on the chosen side of a purge limit.
  void Touch(const std::string& relative, long age_seconds = 0) {
    WriteFile(Path(relative), "x");
    if (age_seconds != 0) Age(Path(relative), age_seconds);
  }
};

TEST_F(RetentionTest, LogsOlderThanTheRetentionAreDeletedByTheDateInTheirName) {
  // A log exactly 90 days old survives a 90-day retention. Names without a known prefix and an
  // eight-digit date, such as a seven-digit date or the SMSX- prefix, are never deleted, whatever
  // they hold.
  const std::string keep[] = {LogName("SMSOUT-", 90), LogName("SMSIN-", 0), "SMS-1234567.LOG",
                              "SMSX-20000101.LOG", "SMSOUT-2000010.LOG"};
  // The 91-day log, the lowercase smsweb- name (prefixes match in any case) and the three-year-old
  // one go, which gives the expected count of 3.
  const std::string gone[] = {LogName("SMSOUT-", 91), LogName("smsweb-", 400),
                              LogName("SMS-", 365 * 3)};
  for (const std::string& name : keep) Touch("logs/" + name);
  for (const std::string& name : gone) Touch("logs/" + name);
  EXPECT_EQ(DeleteOldLogFiles(Path("logs/"), 90), 3u);
  for (const std::string& name : keep) EXPECT_TRUE(Exists(Path("logs/" + name))) << name;
  for (const std::string& name : gone) EXPECT_FALSE(Exists(Path("logs/" + name))) << name;
}

TEST_F(RetentionTest, HourlyLogPurgeCoversAccountsButFollowsNoLinks) {
  // With 10 days, the log 11 days old goes and the one 10 days old stays, in the log directory and
  // in an account directory alike.
  SetOrvik("ORVIK", "LogRetainDays", "10");
  Touch(LogName("SMSOUT-", 11));
  Touch(LogName("SMSOUT-", 10));
  Touch("USERS/bob/" + LogName("SMS-", 11));
  Touch("elsewhere/" + LogName("SMS-", 11));
  // USERS/link is a symbolic link to a directory outside the users tree. Its log survives because
  // the account walk passes over symbolic links.
  std::filesystem::create_directory_symlink(Path("elsewhere"), Path("USERS/link"));
  PurgeLogFiles();
  EXPECT_FALSE(Exists(Path(LogName("SMSOUT-", 11))));
  EXPECT_TRUE(Exists(Path(LogName("SMSOUT-", 10))));
  EXPECT_FALSE(Exists(Path("USERS/bob/" + LogName("SMS-", 11))));
  EXPECT_TRUE(Exists(Path("elsewhere/" + LogName("SMS-", 11))));
}

TEST_F(RetentionTest, OldFilesGoButHeldLockFilesLinksAndTheRootStay) {
  Touch("Q/A.ERR", 5 * kDay);
  Touch("Q/sub/B.err", 5 * kDay);
  // One day old is within the 3-day default for ErrorQRetainDays, so C.ERR stays.
  Touch("Q/C.ERR", kDay);
  // Lock files older than one day go, but held.LCK is held through holder, so it is kept. new.LCK
  // is too young.
  Touch("Q/old.LCK", 2 * kDay);
  Touch("Q/held.LCK", 2 * kDay);
  Touch("Q/new.LCK");
  Touch("outside/D.ERR", 5 * kDay);
  std::filesystem::create_directory_symlink(Path("outside"), Path("Q/link"));
  plat::LockFile holder;
  ASSERT_TRUE(holder.Acquire(Path("Q/held.LCK")));
  // The file is aged after Acquire, so it is two days old when the purge runs and only the held
  // lock can save it.
  Age(Path("Q/held.LCK"), 2 * kDay);

  PurgeDataFiles();  // ErrorQRetainDays empty: 3 days
  EXPECT_FALSE(Exists(Path("Q/A.ERR")));
  EXPECT_FALSE(Exists(Path("Q/sub/B.err")));
  EXPECT_TRUE(Exists(Path("Q/C.ERR")));
  EXPECT_FALSE(Exists(Path("Q/old.LCK")));
  EXPECT_TRUE(Exists(Path("Q/held.LCK")));
  EXPECT_TRUE(Exists(Path("Q/new.LCK")));
  EXPECT_TRUE(Exists(Path("outside/D.ERR")));
  // The *.ERR pattern deletes files only. The emptied Q/sub directory stays, because only "*" or
  // "*.*" remove directories.
  EXPECT_TRUE(Exists(Path("Q/sub")));  // only the catch-all pattern removes directories

  // For ErrorQRetainDays, 0 is a real value, not a fallback, so the limit is now. Aging the file
  // 10 seconds puts it strictly before that limit.
  SetOrvik("ORVIK", "ErrorQRetainDays", "0");
  Age(Path("Q/C.ERR"), 10);
  PurgeDataFiles();
  EXPECT_FALSE(Exists(Path("Q/C.ERR")));
}

// Temporaries left by a writer stopped mid-publish go after a day; a young
// one (a write in progress) and published files stay.
TEST_F(RetentionTest, StaleQueueTemporariesGo) {
  // Two-day-old temporaries go at any depth and in SMS-IN. The fresh temporary D and the published
  // E.req stay.
  Touch("Q/.tmp-1-0-A.req", 2 * kDay);
  Touch("Q/sub/.tmp-1-1-B.req", 2 * kDay);
  Touch("SMS-IN/.tmp-1-2-C.in", 2 * kDay);
  Touch("Q/.tmp-1-3-D.req");
  Touch("Q/E.req", 2 * kDay);
  PurgeDataFiles();
  EXPECT_FALSE(Exists(Path("Q/.tmp-1-0-A.req")));
  EXPECT_FALSE(Exists(Path("Q/sub/.tmp-1-1-B.req")));
  EXPECT_FALSE(Exists(Path("SMS-IN/.tmp-1-2-C.in")));
  EXPECT_TRUE(Exists(Path("Q/.tmp-1-3-D.req")));
  EXPECT_TRUE(Exists(Path("Q/E.req")));
}

TEST_F(RetentionTest, SmppDataAgesOutAndSessionFlagsGoWhenTheirSessionHasEnded) {
  // 16 days is past the 15-day default, so the file goes. The "*" pattern also removes its emptied
  // directory. The 14-day-old file stays.
  Touch("SMPPData/20240101/msg.dat", 16 * kDay);
  Touch("SMPPData/20240301/msg.dat", 14 * kDay);
  // Session flags are aged 2 seconds so they are before the limit of now. Bob's flag, which nobody
  // holds, goes. Ann's flag is held through session and stays.
  Touch("SMPPData/ActiveUsers/1.2.3.4-1-T-bob.FLG", 2);
  Touch("SMPPData/ActiveUsers/1.2.3.4-2-T-ann.FLG", 2);
  // A.D21 matches *.D2? and goes. A.REQ does not match and stays despite its age.
  Touch("MMSINQ/A.D21", 16 * kDay);
  Touch("MMSINQ/A.REQ", 16 * kDay);
  plat::LockFile session;
  ASSERT_TRUE(session.Acquire(Path("SMPPData/ActiveUsers/1.2.3.4-2-T-ann.FLG")));

  PurgeDataFiles();  // SMPPDataRetainDays empty: 15 days
  EXPECT_FALSE(Exists(Path("SMPPData/20240101")));  // emptied and removed
  EXPECT_TRUE(Exists(Path("SMPPData/20240301/msg.dat")));
  EXPECT_FALSE(Exists(Path("SMPPData/ActiveUsers/1.2.3.4-1-T-bob.FLG")));
  EXPECT_TRUE(Exists(Path("SMPPData/ActiveUsers/1.2.3.4-2-T-ann.FLG")));
  EXPECT_FALSE(Exists(Path("MMSINQ/A.D21")));
  EXPECT_TRUE(Exists(Path("MMSINQ/A.REQ")));
}

}  // namespace
}  // namespace gw
