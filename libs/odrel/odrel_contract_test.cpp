// The contract of odrel's entry points, on whichever store the data root's
// ORVIK.INI names: run by ctest on a scratch SQLite data root and by
// tests/blackbox/test_odrel.py once against a scratch SQLite data root and
// once against a PostgreSQL server. The store is chosen once per process,
// so the cases share it: each uses keys of its own and checks no totals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/odrel_api.h"
#include "common/strings/log.h"
#include "libs/odrel/store.h"
#include "libs/pradlo/ini_text.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/file.h"
#include "platform/test_support.h"
#include "platform/thread.h"

namespace {

using quibdll::MmsUserRecord;

// A unique prefix per run, so that runs against one server do not meet.
const std::string& RunTag() {
  static const std::string run = std::to_string(plat::NowEpochSeconds()) + "-" +
                                 std::to_string(getpid());
  return run;
}

std::atomic<int64_t> g_offset{0};
int64_t ShiftedClock() { return plat::NowEpochSeconds() + g_offset.load(); }

std::mutex g_log_mutex;
std::vector<std::string> g_log;
void CaptureLog(const char* tag, const char* text) {
  std::lock_guard<std::mutex> guard(g_log_mutex);
  g_log.push_back(std::string(tag) + ": " + text);
}

class OdrelContract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // ctest runs without a data root of its own: a scratch one, SQLite.
    if (getenv("ZINT_DATA_DIR") == nullptr) {
      scratch_ = new plat::test::ScratchDir;
      setenv("ZINT_DATA_DIR", scratch_->path().c_str(), 1);
    }
    odrel::SetClockForTest(ShiftedClock);
    common::SetLogSink(CaptureLog);
  }
  static void TearDownTestSuite() { sqlSMSCMessageIdCloseAll(); }

  static std::string Key(const std::string& name) { return name + "-" + RunTag(); }

  struct Texts {
    char t[4][64] = {};
    int64_t added = 0;
  };
  static int Get(const std::string& conn, const std::string& key, Texts& out) {
    return sqlSMSCMessageIdGet2(conn.c_str(), key.c_str(), out.t[0], 64, out.t[1], 64, out.t[2],
                                64, out.t[3], 64, &out.added);
  }

  static MmsUserRecord User(const std::string& number, const std::string& alias) {
    MmsUserRecord r;
    r.SetPhoneNumber(number);
    r.SetAlias(alias);
    r.SetFullName("Full " + number);
    return r;
  }

  static plat::test::ScratchDir* scratch_;
};
plat::test::ScratchDir* OdrelContract::scratch_ = nullptr;

TEST_F(OdrelContract, StoreFailuresLogOnceAMinuteWhateverTheirText) {
  // A store that is down fails to connect, then in each statement: one
  // line a minute in all.
  auto lines = [] {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    size_t n = 0;
    for (const std::string& line : g_log) n += line.rfind("odrel-limit: ", 0) == 0;
    return n;
  };
  const size_t before = lines();
  odrel::LogLimited("odrel-limit", "Error connecting to the SQL store %s", "db1");
  odrel::LogLimited("odrel-limit", "Error from the SQL store %s", "db1");
  odrel::LogLimited("odrel-limit", "Error connecting to the SQL store %s", "db1");
  EXPECT_EQ(lines(), before + 1);
  g_offset = 61;
  odrel::LogLimited("odrel-limit", "Error from the SQL store %s", "db1");
  g_offset = 0;
  EXPECT_EQ(lines(), before + 2);
}

TEST_F(OdrelContract, MessageIdsMatchTheConnectionInAnyCaseAndTheKeyExactly) {
  const std::string key = Key("abc");
  ASSERT_EQ(sqlSMSCMessageIdAdd("SMPP - Host:2775", key.c_str(), "Q1", "alice", "+44", "+33"), 1);
  Texts out;
  ASSERT_EQ(Get("smpp - HOST:2775", key, out), 1);
  EXPECT_STREQ(out.t[0], "Q1");
  EXPECT_STREQ(out.t[3], "+33");
  EXPECT_NEAR(static_cast<double>(out.added), static_cast<double>(ShiftedClock()), 5);
  std::string upper = key;
  upper[0] = 'A';
  EXPECT_EQ(Get("SMPP - Host:2775", upper, out), 0);
  EXPECT_EQ(Get("SMPP - Other:2775", key, out), 0);

  // A re-add replaces.
  ASSERT_EQ(sqlSMSCMessageIdAdd("SMPP - HOST:2775", key.c_str(), "Q2", "", "", ""), 1);
  ASSERT_EQ(Get("SMPP - Host:2775", key, out), 1);
  EXPECT_STREQ(out.t[0], "Q2");
  EXPECT_STREQ(out.t[1], "");
}

TEST_F(OdrelContract, TextsComeBackByteForByteAndTooSmallBuffersGiveNothing) {
  const char* hostile[] = {"line1\r\nline2", "a;b;c", "it's \"quoted\"", "x'); DROP TABLE x;--"};
  const std::string key = Key("hostile'); DROP TABLE message_ids;--");
  ASSERT_EQ(sqlSMSCMessageIdAdd("HTTP", key.c_str(), hostile[0], hostile[1], hostile[2], hostile[3]), 1);
  Texts out;
  ASSERT_EQ(Get("http", key, out), 1);
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(out.t[i], hostile[i]);

  // "line1\r\nline2" needs 13 bytes with its NUL.
  char small[12], ok[64];
  EXPECT_EQ(sqlSMSCMessageIdGet2("HTTP", key.c_str(), small, sizeof small, ok, 64, ok, 64, ok, 64,
                                 nullptr), 0);
  char exact[13];
  EXPECT_EQ(sqlSMSCMessageIdGet2("HTTP", key.c_str(), exact, sizeof exact, ok, 64, ok, 64, ok, 64,
                                 nullptr), 1);

  // Values longer than the store keeps are refused, not cut.
  const std::string long_key(300, 'k');
  EXPECT_EQ(sqlSMSCMessageIdAdd("HTTP", long_key.c_str(), "", "", "", ""), 0);
  const std::string long_text(2000, 't');
  EXPECT_EQ(sqlSMSCMessageIdAdd("HTTP", key.c_str(), long_text.c_str(), "", "", ""), 0);
  EXPECT_EQ(sqlSMSCMessageIdAdd("HTTP", "", "", "", "", ""), 0);
  EXPECT_EQ(sqlSMSCMessageIdAdd(nullptr, "k", "", "", "", ""), 0);
}

TEST_F(OdrelContract, MessageIdsAreFoundAtSevenDaysAndGoneAfterEight) {
  const std::string key = Key("aged");
  ASSERT_EQ(sqlSMSCMessageIdAdd("UCP - h:1", key.c_str(), "Q", "", "", ""), 1);
  Texts out;
  g_offset = 7 * 86400;
  EXPECT_EQ(Get("UCP - h:1", key, out), 1);
  g_offset = 8 * 86400 + 60;
  EXPECT_EQ(Get("UCP - h:1", key, out), 0);
  // The first add of that later day ages the row out of the table too.
  ASSERT_EQ(sqlSMSCMessageIdAdd("UCP - h:1", Key("later").c_str(), "Q", "", "", ""), 1);
  g_offset = 7 * 86400;
  EXPECT_EQ(Get("UCP - h:1", key, out), 0);
  g_offset = 0;
}

TEST_F(OdrelContract, BatchesFromEightThreadsLoseAndMixNothing) {
  constexpr int kThreads = 8, kBatches = 20, kPerBatch = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int b = 0; b < kBatches; ++b) {
        if (sqlSMSCMessageIdAddBegin() != 1) ++failures;
        if (b == 0 && sqlSMSCMessageIdAddBegin() != 0) ++failures;  // no nesting
        for (int i = 0; i < kPerBatch; ++i) {
          const std::string key = Key("b" + std::to_string(t) + "-" + std::to_string(b * kPerBatch + i));
          const std::string text = "thread " + std::to_string(t);
          if (sqlSMSCMessageIdAdd("SMPP - h:1", key.c_str(), text.c_str(), key.c_str(), "", "") != 1) {
            ++failures;
          }
        }
        // Every other batch commits without a flush of its own (a caller
        // that journals it), sharing groups with flushed ones: 1, or 2
        // where the back end's commit is durable all the same.
        if (b % 2 == 1) {
          const int ended = sqlSMSCMessageIdAddEndUnflushed();
          if (ended != 1 && ended != 2) ++failures;
        } else if (sqlSMSCMessageIdAddEnd() != 1) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(sqlSMSCMessageIdAddEnd(), 0);  // none open
  EXPECT_EQ(sqlSMSCMessageIdAddEndUnflushed(), 0);
  int wrong = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kBatches * kPerBatch; ++n) {
      const std::string key = Key("b" + std::to_string(t) + "-" + std::to_string(n));
      Texts out;
      if (Get("SMPP - h:1", key, out) != 1 || out.t[0] != "thread " + std::to_string(t) ||
          out.t[1] != key) {
        ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(OdrelContract, UsersListInNumberOrderWithTheirIndexesAndKeepEveryByte) {
  const std::string p = "u" + RunTag() + "-";
  for (const char* n : {"B2", "a1", "c3"}) {
    MmsUserRecord r = User(p + n, "");
    ASSERT_EQ(sqlQuibAddOrModifyUser(r.bytes), 1) << n;
  }
  // Bytes no page shows survive: IMSI, marker 0xCE, version.
  MmsUserRecord full = User(p + "d4", "");
  std::memcpy(full.bytes + MmsUserRecord::kImsi, "234150123456789", 15);
  full.bytes[MmsUserRecord::kVersionMarker] = 0xCE;
  full.bytes[MmsUserRecord::kVersion] = 2;
  full.bytes[511] = 0x7F;
  ASSERT_EQ(sqlQuibAddOrModifyUser(full.bytes), 1);
  MmsUserRecord back;
  ASSERT_EQ(sqlQuibFindUserRecord((p + "D4").c_str(), back.bytes), 1);
  EXPECT_EQ(std::memcmp(back.bytes, full.bytes, MmsUserRecord::kSize), 0);

  // An existing number: AddUser refuses, AddOrModifyUser replaces.
  MmsUserRecord other = User(p + "A1", "");
  EXPECT_EQ(sqlQuibAddUser(other.bytes), 0);
  other.SetFullName("Renamed");
  ASSERT_EQ(sqlQuibAddOrModifyUser(other.bytes), 1);
  ASSERT_EQ(sqlQuibFindUserRecord((p + "a1").c_str(), back.bytes), 1);
  EXPECT_EQ(back.FullName(), "Renamed");
  EXPECT_EQ(sqlQuibAddUser(User(p + "e5", "").bytes), 1);
  // Enough users that the walk below crosses blocks of the listing.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(sqlQuibAddUser(User(p + "f" + std::to_string(i), "").bytes), 1);
  }

  // The listing (walked in blocks) is in folded number order, and each
  // user's index is its place in it.
  const uint32_t count = sqlQuibGetUserCount();
  OdrelUserList* list = sqlQuibOpenUserDB();
  ASSERT_NE(list, nullptr);
  std::vector<std::string> numbers;
  MmsUserRecord r;
  for (uint32_t i = 0; sqlQuibGetUserRecord(list, i, r.bytes) == 1; ++i) {
    numbers.push_back(r.PhoneNumber());
    uint32_t index = 9999999;
    ASSERT_EQ(sqlQuibFindUserRecordNumber(r.PhoneNumber().c_str(), &index), 1);
    EXPECT_EQ(index, i) << r.PhoneNumber();
  }
  EXPECT_EQ(sqlQuibGetUserRecord(list, static_cast<uint32_t>(numbers.size()), r.bytes), 0);
  // Out of order: by place.
  if (numbers.size() > 2) {
    ASSERT_EQ(sqlQuibGetUserRecord(list, 1, r.bytes), 1);
    EXPECT_EQ(r.PhoneNumber(), numbers[1]);
  }
  sqlQuibCloseUserDB(list);
  EXPECT_EQ(numbers.size(), count);
  for (size_t i = 1; i < numbers.size(); ++i) {
    EXPECT_LT(pradlo::FoldName(numbers[i - 1]), pradlo::FoldName(numbers[i]));
  }
  uint32_t index = 0;
  EXPECT_EQ(sqlQuibFindUserRecordNumber((p + "zz").c_str(), &index), 0);
  // Not there is the store's answer, not its failure.
  EXPECT_EQ(sqlQuibLastStatus(), ODREL_STATUS_OK);
  EXPECT_EQ(sqlQuibFindUserRecord((p + "zz").c_str(), back.bytes), 0);
  EXPECT_EQ(sqlQuibLastStatus(), ODREL_STATUS_OK);
}

TEST_F(OdrelContract, AliasesMoveWithAddOrModifyAndGoWithDelete) {
  const std::string p = "v" + RunTag() + "-";
  const std::string alias = "Al" + RunTag();
  ASSERT_EQ(sqlQuibAddOrModifyUser(User(p + "1", alias).bytes), 1);
  char number[64];
  ASSERT_EQ(sqlQuibFindAlias(("aL" + RunTag()).c_str(), number, sizeof number), 1);
  EXPECT_EQ(std::string(number), p + "1");
  char tiny[4];
  EXPECT_EQ(sqlQuibFindAlias(alias.c_str(), tiny, sizeof tiny), 0);

  // The renumbering road: the new number is stored with the alias, then the
  // old number deleted; the alias names the new one and the old record
  // keeps no alias.
  ASSERT_EQ(sqlQuibAddOrModifyUser(User(p + "2", alias).bytes), 1);
  ASSERT_EQ(sqlQuibFindAlias(alias.c_str(), number, sizeof number), 1);
  EXPECT_EQ(std::string(number), p + "2");
  MmsUserRecord old;
  ASSERT_EQ(sqlQuibFindUserRecord((p + "1").c_str(), old.bytes), 1);
  EXPECT_EQ(old.Alias(), "");
  EXPECT_EQ(sqlQuibDeleteUser((p + "1").c_str()), 1);
  EXPECT_EQ(sqlQuibDeleteUser((p + "1").c_str()), 0);

  EXPECT_EQ(sqlQuibDeleteUser((p + "2").c_str()), 1);
  EXPECT_EQ(sqlQuibFindAlias(alias.c_str(), number, sizeof number), 0);
  EXPECT_EQ(sqlQuibLastStatus(), ODREL_STATUS_OK);

  // Records whose number or alias cannot be a key are refused.
  EXPECT_EQ(sqlQuibAddOrModifyUser(User("../x", "").bytes), 0);
  EXPECT_EQ(sqlQuibAddOrModifyUser(User("", "").bytes), 0);
  MmsUserRecord unterminated = User(p + "3", "");
  std::memset(unterminated.bytes, 'n', MmsUserRecord::kAlias);
  EXPECT_EQ(sqlQuibAddOrModifyUser(unterminated.bytes), 0);
}

TEST_F(OdrelContract, MigrationCopiesTheFilesOnceAndLogsAClash) {
  const std::string p = "m" + RunTag() + "-";
  // Users written by quibdll's file store, one of them already in the store
  // with another record.
  ASSERT_TRUE(quibdll::files::QuibAddUser(User(p + "1", "")));
  ASSERT_TRUE(quibdll::files::QuibAddUser(User(p + "2", "")));
  ASSERT_TRUE(quibdll::files::QuibAddAlias("ma" + RunTag(), p + "1"));
  MmsUserRecord mine = User(p + "2", "");
  mine.SetFullName("Already here");
  ASSERT_EQ(sqlQuibAddOrModifyUser(mine.bytes), 1);
  const std::string users_file = pradlo::GetPrivateDataDirectory() + "QUIBUSERS.DAT";
  std::string before;
  ASSERT_TRUE(plat::ReadWholeFile(users_file, before));
  g_log.clear();

  ASSERT_EQ(sqlQuibMigrateUserDB(), 1);
  MmsUserRecord r;
  ASSERT_EQ(sqlQuibFindUserRecord((p + "1").c_str(), r.bytes), 1);
  EXPECT_EQ(r.Alias(), "ma" + RunTag());
  char number[64];
  ASSERT_EQ(sqlQuibFindAlias(("ma" + RunTag()).c_str(), number, sizeof number), 1);
  ASSERT_EQ(sqlQuibFindUserRecord((p + "2").c_str(), r.bytes), 1);
  EXPECT_EQ(r.FullName(), "Already here");  // never replaced
  bool clash_logged = false;
  for (const std::string& line : g_log) clash_logged |= line.find(p + "2") != std::string::npos;
  EXPECT_TRUE(clash_logged);
  EXPECT_TRUE(plat::FileExists(pradlo::GetPrivateDataDirectory() + "QUIBUSERS.SQL"));
  std::string after;
  ASSERT_TRUE(plat::ReadWholeFile(users_file, after));
  EXPECT_EQ(before, after);  // the files are left as they are

  // The second run does nothing.
  ASSERT_EQ(sqlQuibDeleteUser((p + "1").c_str()), 1);
  ASSERT_EQ(sqlQuibMigrateUserDB(), 1);
  EXPECT_EQ(sqlQuibFindUserRecord((p + "1").c_str(), r.bytes), 0);
}

TEST_F(OdrelContract, MmsIdsKnowWhereMessagesCameFrom) {
  const std::string id = Key("20250101/10/0000ABCD");
  ASSERT_EQ(sqlMMSLocalIDAdd(id.c_str(), "+447700900001", nullptr), 1);
  char sender[64], route[64] = "x";
  ASSERT_EQ(sqlMMSLocalIDGet(id.c_str(), sender, sizeof sender, route, sizeof route), 1);
  EXPECT_STREQ(sender, "+447700900001");
  EXPECT_STREQ(route, "");
  ASSERT_EQ(sqlMMSLocalIDAdd(id.c_str(), "+447700900001", "ACME"), 1);
  ASSERT_EQ(sqlMMSLocalIDGet(id.c_str(), sender, sizeof sender, route, sizeof route), 1);
  EXPECT_STREQ(route, "ACME");
  EXPECT_EQ(sqlMMSLocalIDGet(Key("unknown").c_str(), sender, sizeof sender, route, sizeof route), 0);
  // Without a flush of its own (a caller that journals the id): 1, or 2
  // where the back end's commit is durable all the same; read back alike.
  const std::string unflushed = Key("20250101/10/0000ABCE");
  const int added = sqlMMSLocalIDAddUnflushed(unflushed.c_str(), "+447700900002", "ACME");
  EXPECT_TRUE(added == 1 || added == 2) << added;
  ASSERT_EQ(sqlMMSLocalIDGet(unflushed.c_str(), sender, sizeof sender, route, sizeof route), 1);
  EXPECT_STREQ(sender, "+447700900002");
  EXPECT_STREQ(route, "ACME");
  EXPECT_EQ(sqlMMSLocalIDAddUnflushed("", "+447700900002", nullptr), 0);

  // One buffer for the id in and ours out.
  const std::string peer = Key("abc@peer");
  ASSERT_EQ(sqlMMSRemoteIDAdd(peer.c_str(), id.c_str()), 1);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%s", peer.c_str());
  ASSERT_EQ(sqlMMSRemoteIDGet(buffer, buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), id);
  std::snprintf(buffer, sizeof buffer, "%s", peer.c_str());
  EXPECT_EQ(sqlMMSRemoteIDGet(buffer, buffer, 8), 0);
}

TEST_F(OdrelContract, ShortLinksNeverReplaceATakenCodeAndAgeOut) {
  const std::string code = "c" + std::to_string(getpid() % 100000) + "a";
  ASSERT_EQ(sqlShortURLAdd(code.c_str(), "/MMS/first"), 1);
  EXPECT_EQ(sqlShortURLAdd(code.c_str(), "/MMS/second"), 0);
  char path[64];
  ASSERT_EQ(sqlShortURLGet(code.c_str(), path, sizeof path), 1);
  EXPECT_STREQ(path, "/MMS/first");
  EXPECT_EQ(sqlShortURLGet(code.c_str(), path, 5), 0);

  // CleanUp removes a link older than DataRetainDays (30 by default) and
  // keeps a new one.
  const std::string old_code = "c" + std::to_string(getpid() % 100000) + "o";
  g_offset = -31 * 86400;
  ASSERT_EQ(sqlShortURLAdd(old_code.c_str(), "/MMS/old"), 1);
  g_offset = 0;
  ASSERT_EQ(sqlShortURLCleanUp(), 1);
  EXPECT_EQ(sqlShortURLGet(old_code.c_str(), path, sizeof path), 0);
  EXPECT_EQ(sqlShortURLGet(code.c_str(), path, sizeof path), 1);
  EXPECT_EQ(sqlShortURLAdd(std::string(21, 'c').c_str(), "/x"), 0);
}

}  // namespace
