// The housekeeping routines on a scratch store, with the clock given.
#include "relay/housekeeping/housekeeping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/strings/dates.h"
#include "common/runtime/log_retention.h"
#include "common/python_oracle_test.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/relay_test_dir.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "relay/core/settings.h"

namespace relay {
namespace {

namespace fs = std::filesystem;

// Every path in these tests is built as dir_ plus a relative name, so the names passed to the
// helpers below are relative to the scratch store.
class HousekeepingTest : public test::DataDirTest {
 protected:
  // Default settings are installed before each test, so a test that turns on ConcatRef16Bit does
  // not carry it into the next one.
  void SetUp() override {
    DataDirTest::SetUp();
    SetRelaySettings(RelaySettings{});
  }

  // Missing parent directories are created first, and the bytes are written in binary mode, so
  // CRLF line ends in INI text reach the file exactly as given.
  void Write(const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(dir_ + name).parent_path());
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
  }
  // Moves the modification time back from the filesystem clock's now; the expiry scans compare
  // mtime, so this is how a file is made old enough.
  void Age(const std::string& name, int minutes) {
    fs::last_write_time(dir_ + name,
                        fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
  }
  // Lists one directory level by bare file name into a sorted set, so expectations compare without
  // regard to listing order.
  std::set<std::string> Names(const std::string& sub) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ + sub)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
};

// The cases run in order on the same directory, so each starts from what the last left. With 30
// days: on 2024-01-20, 20211231 goes and 20231231 (20 days old) stays; on 2024-01-31, 20231231 is
// 31 days old and goes; on 2024-02-15, 20240115 is 31 days old and goes. Names that are not eight
// digits, and the month-13 name, are never removed.
TEST_F(HousekeepingTest, StoreDaysAgeOneByOneAroundTheYear) {
  for (const char* day : {"20211231", "20231231", "20240115", "2024011x", "20241301", "2024011"}) {
    fs::create_directories(dir_ + "store/" + day + "/00");
  }
  struct Case {
    int year, month, day;
    uint32_t days;
    std::set<std::string> left;
  } cases[] = {
      // 31 December is day 365 + 30 = 395 against 20 + 365 = 385: kept.
      {2024, 1, 20, 30, {"20231231", "20240115", "2024011x", "20241301", "2024011"}},
      {2024, 1, 31, 30, {"20240115", "2024011x", "20241301", "2024011"}},
      {2024, 2, 15, 30, {"2024011x", "20241301", "2024011"}},
  };
  for (const Case& c : cases) {
    // An age equal to days is kept, because PurgeStoreDays deletes only when the age is strictly
    // greater.
    PurgeStoreDays(dir_ + "store/", c.days, c.year, c.month, c.day);
    EXPECT_EQ(Names("store"), c.left) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST_F(HousekeepingTest, LinkViewDataGoesByCreationTime) {
  Write("MMSSMS/20240101/a.htm", "x");
  Write("MMSSMS/20240101/sub/b.wml", "x");
  int64_t born = plat::FileBirthTime(dir_ + "MMSSMS/20240101/a.htm");
  ASSERT_GT(born, 0);
  // A cutoff equal to the file's own birth second keeps it: only files created strictly before the
  // cutoff are removed.
  common::DeleteFilesOlderThan(dir_ + "MMSSMS/20240101", "*", born, common::FileAge::kCreated);
  EXPECT_TRUE(fs::exists(dir_ + "MMSSMS/20240101/a.htm"));
  // Two seconds later both files are older, and the whole day directory, its subdirectory
  // included, is gone, not just the files.
  common::DeleteFilesOlderThan(dir_ + "MMSSMS/20240101", "*", born + 2, common::FileAge::kCreated);
  EXPECT_FALSE(fs::exists(dir_ + "MMSSMS/20240101"));
}

TEST_F(HousekeepingTest, OrphanQueueIniAnyCase) {
  Write("VASPQ/x.ini", "[A]\r\n");
  Write("VASPQ/X.MMS", "m");
  Write("VASPQ/y.ini", "[A]\r\n");
  Write("VASPQ/Z.INI", "[A]\r\n");
  Write("VASPQ/z.mms", "m");
  RemoveOrphanQueueIni();
  EXPECT_EQ(Names("VASPQ"), (std::set<std::string>{"x.ini", "X.MMS", "Z.INI", "z.mms"}));
}

TEST_F(HousekeepingTest, ExpireDynamicLinksDeletesOnlyDeliveredOldMessages) {
  const std::string hour = "QUIBDATA/20240101/10/";
  // The status match ignores case, so both "Delivered" and "delivered" count and AAAA0001 is fully
  // delivered.
  Write(hour + "AAAA0001.INI", "[Recipient Status]\r\n447700900001=Delivered\r\n4477=delivered\r\n");
  Write(hour + "aaaa0001.mms", "m");
  Write(hour + "AAAA0001.wml", "w");
  // Views are matched to the status stem with case ignored, so mixed-case names still go with
  // their status file.
  Write(hour + "AaAa0001.HTM", "h");
  Write(hour + "AAAA0001.hdr", "h");
  // The part directory named after the stem is deleted as a whole tree together with the message.
  Write(hour + "AAAA0001/part1.txt", "p");
  // One Pending recipient keeps the whole message, even though the other was delivered.
  Write(hour + "BBBB0002.INI", "[Recipient Status]\r\n447700900001=Delivered\r\n4477=Pending\r\n");
  Write(hour + "BBBB0002.MMS", "m");
  Write(hour + "CCCC0003.INI", "[Message]\r\nSender=x\r\n");  // no recipients: delivered
  Write(hour + "DDDD0004.INI", "[Recipient Status]\r\n4477=Delivered\r\n");  // too young
  // The scan returns early while mtime + 60 * 60 >= now, which fails at 61 minutes old and still
  // holds at 59.
  for (const char* name : {"AAAA0001.INI", "BBBB0002.INI", "CCCC0003.INI"}) Age(hour + name, 61);
  Age(hour + "DDDD0004.INI", 59);
  fs::create_directories(dir_ + "QUIBDATA/20240101/11");  // empty, earlier day: goes
  fs::create_directories(dir_ + "QUIBDATA/20240102/00");  // empty, "today": stays

  int64_t now = plat::NowEpochSeconds();
  // AAAA0001 and CCCC0003 expire; the return counts status files removed, not files. Day 20240101
  // is not today, so its hour directories are offered for removal and only the empty one goes.
  // 20240102 is today, so its hour directory stays.
  EXPECT_EQ(ExpireDynamicLinksIn(dir_ + "QUIBDATA/", 60, now, "20240102"), 2u);
  EXPECT_EQ(Names(hour), (std::set<std::string>{"BBBB0002.INI", "BBBB0002.MMS", "DDDD0004.INI"}));
  EXPECT_EQ(Names("QUIBDATA/20240101"), std::set<std::string>{"10"});
  EXPECT_TRUE(fs::is_directory(dir_ + "QUIBDATA/20240102/00"));
}

// The scans that take published files away append done records: a start
// after a power cut does not write those files again.
class HousekeepingJournalTest : public test::JournaledDataDirTest {
 protected:
  void SetUp() override {
    JournaledDataDirTest::SetUp();
    SetRelaySettings(RelaySettings{});
  }
};

// Each case publishes its files through the journal, runs one scan, then replays as after a power
// cut. Every publish must be matched by a done record, nothing may be recovered, and no file may
// come back.
TEST_F(HousekeepingJournalTest, RemovedFilesStayRemovedAfterAPowerCut) {
  const std::string hour = "QUIBDATA/20240101/10/";
  struct Case {
    const char* what;
    std::vector<std::string> published;  // all taken away by the scan
    std::function<void(const std::string& dir)> scan;
  } cases[] = {
      {"expired stored message",
       {hour + "AAAA0001.MMS", hour + "AAAA0001.INI"},
       [](const std::string& dir) {
         // 3700 seconds ahead puts the just-written status file past the 60-minute limit, since
         // mtime + 3600 < now + 3700. Its empty [Recipient Status] counts as all delivered.
         ExpireDynamicLinksIn(dir + "QUIBDATA/", 60, plat::NowEpochSeconds() + 3700, "20240102");
       }},
      {"store day past its retention",
       {"QUIBDATA/20240102/00/BBBB0002.MMS", "QUIBDATA/20240102/00/BBBB0002.INI"},
       [](const std::string& dir) { PurgeStoreDays(dir + "QUIBDATA/", 30, 2024, 3, 1); }},
      {"orphan VASP queue sidecar", {"VASPQ/CCCC0003.INI"}, [](const std::string&) {
         RemoveOrphanQueueIni();
       }},
      {"link view data aged out", {"MMSSMS/20240101/DDDD0004.htm"}, [](const std::string& dir) {
         // A cutoff two seconds ahead makes the file that was just published older by modification
         // time.
         common::DeleteFilesOlderThan(dir + "MMSSMS/20240101", "*", plat::NowEpochSeconds() + 2,
                                      common::FileAge::kModified);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A checkpoint before each case leaves the replay with only this case's records, which the
    // consumed count relies on.
    common::CheckpointQueueJournal();
    for (const std::string& name : c.published) {
      // Every published file gets the same text, a status file with an empty recipient section.
      ASSERT_TRUE(common::test::PublishJournaled(dir_ + name, "[Recipient Status]\r\n"));
    }
    c.scan(dir_);
    common::JournalRecovery replay = common::test::ReplayAfterPowerCut();
    EXPECT_EQ(replay.consumed, c.published.size());
    EXPECT_EQ(replay.recovered, 0u);
    for (const std::string& name : c.published) EXPECT_FALSE(fs::exists(dir_ + name)) << name;
  }
}

// A status file of one pending recipient whose notification is due.
void WriteDueStatus(HousekeepingTest* t, const std::string& path, const std::string& pdu,
                    const char* status = "Pending") {
  (void)t;
  // A LastRetry in 2020 makes the notification long overdue, and a NotifyID of 300 does not fit in
  // one byte.
  std::ofstream(path, std::ios::binary)
      << "[Message]\r\nSender=+4470\r\n[Retry]\r\nLastRetry=20200101000000\r\n"
      << "[Recipient Status]\r\n+447700900123=" << status << "\r\n"
      << "[NotifyPDU]\r\n+447700900123=" << pdu << "\r\n"
      << "[NotifyID]\r\n+447700900123=300\r\n";
}

TEST_F(HousekeepingTest, RetryQueuesTheNotificationInSegments) {
  const std::string hour = dir_ + "QUIBDATA/20240101/10/";
  fs::create_directories(hour);
  std::string pdu;
  // 300 hex characters, more than one segment can hold.
  for (int i = 0; i < 300; ++i) pdu += "0123456789ABCDEF"[i % 16];
  WriteDueStatus(this, hour + "AAAA0001.INI", pdu);
  RetryPolicy policy;
  policy.attempts = 3;
  int64_t now = plat::NowEpochSeconds();
  // Two request files are queued for the one pending recipient. Their names carry 2c, which is
  // NotifyID 300 cut to a byte (300 - 256 = 44 = 0x2C), followed by 2 and the part number.
  EXPECT_EQ(RetryMMSNotificationsIn(dir_ + "QUIBDATA/", policy, now), 2u);

  EXPECT_EQ(Names("Q/MMSQ__"), (std::set<std::string>{"SAR-+447700900123-2c-2-1.req",
                                                       "SAR-+447700900123-2c-2-2.req"}));
  std::string first, second;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "Q/MMSQ__/SAR-+447700900123-2c-2-1.req", first));
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "Q/MMSQ__/SAR-+447700900123-2c-2-2.req", second));
  // The first segment holds the first 256 characters of the PDU and the second the remaining 44.
  // The two UDH values differ only in their last byte.
  EXPECT_EQ(first, "[SMS]\r\nSubmitUser=localsystem-quib\r\nPhoneNumber=+447700900123\r\nData=" +
                       pdu.substr(0, 256) +
                       "\r\nUDH=0B05040B8423F000032C0201\r\npid=00\r\ndcs=F5\r\nBinary=1\r\n");
  EXPECT_EQ(second, "[SMS]\r\nSubmitUser=localsystem-quib\r\nPhoneNumber=+447700900123\r\nData=" +
                        pdu.substr(256) +
                        "\r\nUDH=0B05040B8423F000032C0202\r\npid=00\r\ndcs=F5\r\nBinary=1\r\n");

  // Python's configparser reads the retry marks.
  std::string out = common::test::RunPython(
      "import configparser,sys\n"
      "c=configparser.ConfigParser(); c.optionxform=str; c.read(sys.argv[1])\n"
      "print(c['Retry']['RetryCount'], c['Retry']['LastRetry'])\n",
      {hour + "AAAA0001.INI"});
  // LastRetry is written as the local-time digits of the now passed in, and RetryCount goes from
  // unset to 1.
  common::CalendarTime t = common::LocalFromEpoch(now);
  char expected[64];
  std::snprintf(expected, sizeof expected, "1 %04d%02d%02d%02d%02d%02d\n", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  EXPECT_EQ(out, expected);

  // The next retry waits 2 x 15 minutes from that one.
  EXPECT_EQ(RetryMMSNotificationsIn(dir_ + "QUIBDATA/", policy, now + 30 * 60), 0u);
  EXPECT_EQ(RetryMMSNotificationsIn(dir_ + "QUIBDATA/", policy, now + 30 * 60 + 1), 2u);
}

TEST_F(HousekeepingTest, RetryHeadersAndTheDeliveredCase) {
  const std::string hour = dir_ + "QUIBDATA/20240101/10/";
  fs::create_directories(hour);
  RetryPolicy policy;
  // One attempt allows a single retry per status file, which is enough because each case below
  // uses a fresh file with no RetryCount.
  policy.attempts = 1;
  int64_t now = plat::NowEpochSeconds();

  WriteDueStatus(this, hour + "A.INI", "0102");
  EXPECT_EQ(RetryMMSNotificationsIn(dir_ + "QUIBDATA/", policy, now), 1u);
  std::set<std::string> names = Names("Q/MMSQ__");
  ASSERT_EQ(names.size(), 1u);
  // A PDU that fits in one message is queued under a plain 8-hex-digit name with no SAR prefix.
  EXPECT_EQ(names.begin()->size(), 12u);  // 8 hex digits and ".req"
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "Q/MMSQ__/" + *names.begin(), text));
  EXPECT_NE(text.find("\r\nData=0102\r\nUDH=0605040B8423F0\r\n"), std::string::npos);
  // The queue and the status file are removed so the next case counts only its own files.
  fs::remove_all(dir_ + "Q");
  fs::remove(hour + "A.INI");

  RelaySettings settings;
  settings.ConcatRef16Bit = true;
  SetRelaySettings(settings);
  WriteDueStatus(this, hour + "B.INI", std::string(300, 'A'));
  // With the 16-bit reference, the second of the two segments holds 46 characters, so the first
  // holds 254 of the 300.
  EXPECT_EQ(RetryMMSNotificationsIn(dir_ + "QUIBDATA/", policy, now), 2u);
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "Q/MMSQ__/SAR-+447700900123-2c-2-2.req", text));
  EXPECT_NE(text.find("\r\nData=" + std::string(46, 'A') + "\r\nUDH=0C05040B8423F00804002C0202\r\n"),
            std::string::npos);
  fs::remove_all(dir_ + "Q");
  fs::remove(hour + "B.INI");

  WriteDueStatus(this, hour + "C.INI", "0102", "Delivered");
  // An all-delivered status queues nothing and creates no queue directory. RetryCount stays unset
  // because it is written only when some recipient was retried; the file is marked Scanned
  // instead.
  EXPECT_EQ(RetryMMSNotificationsIn(dir_ + "QUIBDATA/", policy, now), 0u);
  EXPECT_EQ(pradlo::IniGetString(hour + "C.INI", "UndeliveredScan", "Scanned"), "Yes");
  EXPECT_EQ(pradlo::IniGetString(hour + "C.INI", "Retry", "RetryCount"), "");
  EXPECT_FALSE(fs::exists(dir_ + "Q/MMSQ__"));
}

}  // namespace
}  // namespace relay
