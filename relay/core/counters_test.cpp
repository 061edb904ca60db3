// The relay's counters, transaction log, account log and route error state,
// judged by Python's struct and csv where the file formats are concerned.
#include "relay/core/counters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/queue/day_counter.h"
#include "common/python_oracle_test.h"
#include "common/files/daily_log.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/directories.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/route_errors.h"
#include "relay/core/transaction_log.h"

namespace relay {
namespace {

namespace fs = std::filesystem;
using common::test::RunPython;

// dir_ is the private data directory that the code under test writes to, as the expected paths
// show.
class RelayCountersTest : public test::DataDirTest {
 protected:
  // The process-wide counters and log are closed before the base teardown, so no cached file or
  // handle carries into the next test.
  void TearDown() override {
    CloseTrafficCounters();
    CloseQuibLog();
    DataDirTest::TearDown();
  }

  // The 366 counters of a file as Python's struct reads them.
  std::vector<std::string> Slots(const std::string& path) {
    // Python prints the byte count first, then each little-endian uint32. A well-formed file
    // yields 367 lines beginning with "1464" (366 × 4); a file of any other length makes
    // struct.unpack raise.
    return common::test::SplitLines(RunPython(
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "print(len(d))\n"
        "for v in struct.unpack('<366I', d): print(v)\n",
        {path}));
  }
};

// Today's index in a yearly file; Slots() output is offset by one because of its length line.
int TodaySlot() {
  plat::LocalTime now = plat::GetLocalTime();
  return common::CounterSlot(now.year, now.month, now.day);
}

TEST_F(RelayCountersTest, SixKindsCountIntoYearlyFiles) {
  const char* names[] = {"MMSIN-USER", "MMSIN-VASP", "MMSOUT-QUIB",
                         "MMSOUT-VASP", "MMSOUT-SMTP", "MMSRETRIEVED"};
  // Type t adds t + 1, so the files can be told apart: MMSIN-USER gets 1, MMSOUT-SMTP 5, and
  // MMSRETRIEVED 6 plus the 10 below, 16.
  for (int type = 0; type < 6; ++type) AddTrafficStatistic(type, type + 1);
  AddTrafficStatistic(kMmsRetrieved, 10);
  AddTrafficStatistic(6, 1);  // not a kind
  FlushTrafficCounters();
  int year = plat::GetLocalTime().year;
  for (int type = 0; type < 6; ++type) {
    std::vector<std::string> slots =
        Slots(dir_ + "STATS/" + names[type] + "-" + std::to_string(year) + ".CTR");
    ASSERT_EQ(slots.size(), 367u);
    EXPECT_EQ(slots[0], "1464");
    EXPECT_EQ(slots[1 + TodaySlot()], std::to_string(type == 5 ? 16 : type + 1)) << names[type];
  }
  EXPECT_EQ(fs::directory_iterator(dir_ + "STATS") != fs::directory_iterator(), true);
  // Exactly six entries: type 6 made no file of its own.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "STATS"), fs::directory_iterator()), 6);
}

// Run by ctest under libfaketime from 2023-12-31 23:59:58 (the entry
// relay_counters_year_switch); skipped otherwise.
TEST_F(RelayCountersTest, YearSwitchStartsAZeroFilledFile) {
  // Without FAKETIME the clock is real and the year would not turn during the test.
  if (std::getenv("FAKETIME") == nullptr) GTEST_SKIP() << "runs under faketime";
  int year = plat::GetLocalTime().year;
  AddTrafficStatistic(kMmsInUser, 7);
  FlushTrafficCounters();
  // The clock runs on; wait (bounded) for the new year.
  for (int i = 0; i < 2000 && plat::GetLocalTime().year == year; ++i) plat::SleepMs(5);
  ASSERT_EQ(plat::GetLocalTime().year, year + 1);
  AddTrafficStatistic(kMmsInUser, 2);
  FlushTrafficCounters();
  std::vector<std::string> old_year =
      Slots(dir_ + "STATS/MMSIN-USER-" + std::to_string(year) + ".CTR");
  std::vector<std::string> new_year =
      Slots(dir_ + "STATS/MMSIN-USER-" + std::to_string(year + 1) + ".CTR");
  ASSERT_EQ(old_year.size(), 367u);
  ASSERT_EQ(new_year.size(), 367u);
  // The first add was flushed before the year turned, so it stays in the old file's last slot.
  EXPECT_EQ(old_year[1 + common::CounterSlot(year, 12, 31)], "7");
  EXPECT_EQ(new_year[1], "2");  // 1 January
  // Only the one add after the switch reached the new file; every other slot is zero.
  for (size_t i = 2; i < new_year.size(); ++i) EXPECT_EQ(new_year[i], "0") << i;
}

// Counts added while the route file cannot open are kept and written once it opens: 2 then 1 give
// 3.
TEST_F(RelayCountersTest, RouteCountsSurviveAFailedOpen) {
  std::string path = GetLinkCounterFileName("127.0.0.1:9000");
  EXPECT_EQ(path, dir_ + "QUIBROUTE--127.0.0.1-9000-" +
                      std::to_string(plat::GetLocalTime().year) + ".CTR");
  fs::create_directories(path);  // a directory in the way: the file cannot open
  AddLinkStatistic("127.0.0.1:9000", 2);
  EXPECT_FALSE(IsLinkCounterOpen("127.0.0.1:9000"));
  fs::remove(path);
  // This add retries the open, now that the directory is gone.
  AddLinkStatistic("127.0.0.1:9000", 1);
  EXPECT_TRUE(IsLinkCounterOpen("127.0.0.1:9000"));
  FlushTrafficCounters();
  std::vector<std::string> slots = Slots(path);
  ASSERT_EQ(slots.size(), 367u);
  EXPECT_EQ(slots[1 + TodaySlot()], "3");
}

// The log is parsed with Python's csv: a zero last argument gives seven fields, a nonzero one adds
// an eighth.
TEST_F(RelayCountersTest, TransactionLinesAreSevenOrEightFields) {
  ASSERT_TRUE(OpenQuibLog(false));
  // The CR LF inside the third field must not end the record.
  LogQuibTransaction("MMSIN", "127.0.0.1", "+4470\r\n2024-01-01 00:00:00", "+4471", "2024/x", "OK", 0);
  LogQuibTransaction("MMSOUT", "a", "b", "c", "d", "e", 1234);
  plat::LocalTime now = plat::GetLocalTime();
  char name[32];
  std::snprintf(name, sizeof name, "QUIB-%04d%02d%02d.LOG", now.year, now.month, now.day);
  std::string out = RunPython(
      "import csv,sys\n"
      "raw=open(sys.argv[1],'rb').read()\n"
      "print(raw.count(b'\\r\\n'))\n"
      "for row in csv.reader(raw.decode().splitlines()): print(len(row), row[1], row[-1])\n",
      {dir_ + name});
  // Exactly two CRLFs mean only the record ends remain. row[-1] is the status for seven fields and
  // the number for eight.
  EXPECT_EQ(out, "2\n7 MMSIN OK\n8 MMSOUT 1234\n");
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + name, text));
  // CR and LF each became a space, hence the two spaces between number and time.
  EXPECT_NE(text.find(",+4470  2024-01-01 00:00:00,"), std::string::npos);
}

TEST_F(RelayCountersTest, AccountLineOptions) {
  plat::LocalTime t{2024, 3, 1, 12, 5, 9, 0, 5, 61};
  struct Case {
    AccountSms sms;
    const char* tail;
  } cases[] = {
      {{false, 0, 0, "0500030A0201", "Hi\r\nthere"}, ",UDH=0500030A0201;Text=Hi\\r\\nthere"},
      {{false, 0, 0, "", "Hello"}, ",Text=Hello"},
      {{true, 0x41, 0xF5, "", "0102"}, ",Binary=1;PID=41;DCS=F5;Data=0102"},
      {{false, 0, 0, "", ""}, ""},
  };
  // The expected tails show UDH written before Text, CR LF escaped as \r\n, binary data with PID
  // and DCS in upper-case hex, and no tail when both UDH and text are empty.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatAccountSms(t, "acct", "SendMMS", "+4471", "127.0.0.1", "id1", "SendMMS", c.sms),
              std::string("2024-03-01 12:05:09,acct,SendMMS,+4471,127.0.0.1,id1,SendMMS") +
                  c.tail + "\r\n");
  }
  // Logging for LocalSystem must not create a users directory.
  LogAccountSms("LocalSystem", "a", "b", "c", "d", "e", AccountSms{});
  EXPECT_FALSE(fs::exists(dir_ + "USERS/LocalSystem"));
}

// Three relay writers and three gateway-style writers each append 150 lines of over 1500 bytes to
// one file at once. All 900 lines must come out whole.
TEST_F(RelayCountersTest, BothProgramsAppendWholeLinesToOneAccountLog) {
  constexpr int kLines = 150;
  std::string text(1500, 'x');
  std::vector<std::thread> threads;
  // Both lambdas capture text and kLines by reference; they stay valid because every thread is
  // joined below.
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) {
        LogAccountSms("acct", "SendMMS", "+4471", "127.0.0.1", "relay", "SendMMS",
                      AccountSms{false, 0, 0, "", text});
      }
    });
    // The gateway writes its lines of the same file through the same
    // engine, with its own open-retry limit.
    threads.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) {
        plat::LocalTime now = plat::GetLocalTime();
        std::string path = GetUsersDirectory("acct") + common::DailyLogFileName("SMS-", now);
        std::string line = common::DailyLogLineHead(now) + ",acct,SMSSubmit,+4471,127.0.0.1,"
                           "gateway,Text,Text=" + text + "\r\n";
        EXPECT_TRUE(common::AppendLineWithRetry(path, line, 5000));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // A final empty piece after splitting on CRLF means the file ends with a full line. Each piece
  // must fully match one of the two shapes with exactly 1500 x's, so interleaved or cut lines drop
  // out of the count.
  std::string out = RunPython(
      "import glob,re,sys\n"
      "data=open(glob.glob(sys.argv[1]+'USERS/acct/SMS-*.LOG')[0],'rb').read().decode()\n"
      "lines=data.split('\\r\\n')\n"
      "print(lines[-1]=='', len(lines)-1)\n"
      "ok=[l for l in lines[:-1] if re.fullmatch(r'\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,acct,"
      "(SendMMS,\\+4471,127\\.0\\.0\\.1,relay,SendMMS|SMSSubmit,\\+4471,127\\.0\\.0\\.1,gateway,Text)"
      ",Text=x{1500}', l)]\n"
      "print(len(ok))\n",
      {dir_});
  // Expected: True and 900 lines, of which all 900 match.
  EXPECT_EQ(out, "True " + std::to_string(6 * kLines) + "\n" + std::to_string(6 * kLines) + "\n");
}

// The error file keeps only the latest text, and an empty text removes it; ':' and '/' in the
// route become '-'.
TEST_F(RelayCountersTest, RouteErrorFilesAndEvents) {
  EXPECT_EQ(RouteErrorFilePath("a/b:1"), dir_ + "QUIBROUTE--a-b-1.ERR");
  ASSERT_TRUE(WriteRouteErrorFile("a/b:1", "connection refused by peer"));
  ASSERT_TRUE(WriteRouteErrorFile("a/b:1", "timeout"));
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "QUIBROUTE--a-b-1.ERR", text));
  EXPECT_EQ(text, "timeout");
  // Removing the file by writing an empty text still reports success.
  EXPECT_TRUE(WriteRouteErrorFile("a/b:1", ""));
  EXPECT_FALSE(fs::exists(dir_ + "QUIBROUTE--a-b-1.ERR"));

  // The settings name an alert recipient and disable the event log, and the test expects both
  // events as RFC files in QUIBOUT.
  std::ofstream(dir_ + "ORVIK.INI", std::ios::binary)
      << "[ORVIK]\r\nAlertEMailRecip=ops@example.com\r\nDisableEventLog=Yes\r\n";
  ReportQuibRouteError("r1", "boom");
  ReportQuibRouteRecovered("r1");
  std::string out = RunPython(
      "import email,glob,sys\n"
      "for p in sorted(glob.glob(sys.argv[1]+'QUIBOUT/*.RFC')):\n"
      "  m=email.message_from_bytes(open(p,'rb').read())\n"
      "  print(m['Subject'].strip(), '|', m.get_payload().splitlines()[0])\n",
      {dir_});
  std::vector<std::string> lines = common::test::SplitLines(out);
  // Sorting frees the check from file order; "ERROR" sorts before "Information".
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ZintSMS Alert - ERROR | Error initializing QUIB Route 'r1'.  boom");
  EXPECT_EQ(lines[1],
            "ZintSMS Alert - Information | QUIB Route 'r1' successfully initiaized.  Error "
            "condition resolved.");
}

}  // namespace
}  // namespace relay
