// quibdll's user and alias files, each test in a fresh data root (the file
// store itself, whatever SQL store is bound beside the test).
#include "libs/quibdll/quibdll.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>

#include <thread>

#include "platform/file.h"
#include "platform/test_support.h"

namespace quibdll::files {
namespace {

// Each test runs against a fresh scratch directory named by ZINT_DATA_DIR, so stores written by
// one test are not seen by the next.
class QuibdllTest : public ::testing::Test {
 protected:
  // This points the data root at this test's scratch directory before the test body runs. TearDown
  // removes the variable again, so nothing later refers to a deleted directory.
  void SetUp() override { setenv("ZINT_DATA_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("ZINT_DATA_DIR"); }

  // This builds a user record keyed by number. The full name "Full <number>" lets a test tell
  // which write a later look-up returned.
  static MmsUserRecord User(const std::string& number, const std::string& alias) {
    MmsUserRecord record;
    record.SetPhoneNumber(number);
    record.SetAlias(alias);
    record.SetFullName("Full " + number);
    return record;
  }

  plat::test::ScratchDir dir_;
};

// With no files, every look-up answers kNotFound. Once a directory stands where each store file
// should be, reading fails and the look-ups answer kFailed, while the bool Find forms can only
// return false.
TEST_F(QuibdllTest, AFileThatCannotBeReadIsAFailureNotAMissingUser) {
  MmsUserRecord record;
  std::string owner;
  EXPECT_EQ(files::QuibLookUpUser("447700900100", record), Lookup::kNotFound);  // no files yet
  EXPECT_EQ(files::QuibLookUpAlias("ann", owner), Lookup::kNotFound);
  uint32_t count = 7;
  // The count is written even when no file exists. It starts at 7 to show that it is reset to 0,
  // because ReadRecords clears its list before reading.
  EXPECT_EQ(files::QuibLookUpUserCount(count), Lookup::kNotFound);
  EXPECT_EQ(count, 0u);
  VaspAccountRecord provider;
  EXPECT_EQ(files::VASPLookUpUser("vasp1", provider), Lookup::kNotFound);
  // Files that exist but cannot be read.
  ASSERT_TRUE(plat::CreateDirectoryPath(dir_.path() + "/QUIBUSERS.DAT/"));
  ASSERT_TRUE(plat::CreateDirectoryPath(dir_.path() + "/QUIBALIAS.DAT/"));
  ASSERT_TRUE(plat::CreateDirectoryPath(dir_.path() + "/VASPUSERS.DAT/"));
  EXPECT_EQ(files::QuibLookUpUser("447700900100", record), Lookup::kFailed);
  EXPECT_EQ(files::QuibLookUpAlias("ann", owner), Lookup::kFailed);
  EXPECT_FALSE(files::QuibFindUserRecord("447700900100", record));
  EXPECT_EQ(files::QuibLookUpUserCount(count), Lookup::kFailed);
  EXPECT_EQ(files::VASPLookUpUser("vasp1", provider), Lookup::kFailed);
  EXPECT_FALSE(files::VASPFindUserRecord("vasp1", provider));
}

// Users added out of order come back sorted by number, because each change sorts the whole file by
// folded key.
TEST_F(QuibdllTest, UsersAndAliasesAreFoundEnumeratedAndDeleted) {
  EXPECT_EQ(files::QuibGetUserCount(), 0u);
  for (const char* number : {"447700900300", "447700900100", "447700900200"}) {
    ASSERT_TRUE(files::QuibAddUser(User(number, "")));
  }
  MmsUserRecord replaced = User("447700900100", "ann");
  // This changes a byte that no setter touches, so the look-up below can show that the whole
  // record is stored as given rather than rebuilt from its fields.
  replaced.bytes[MmsUserRecord::kVersionMarker] = 0xCE;
  // AddRecord erases the record with the same number before appending, so the count stays at 3.
  ASSERT_TRUE(files::QuibAddUser(replaced));  // same number: replaces
  ASSERT_TRUE(files::QuibAddAlias("ann", "447700900100"));
  EXPECT_EQ(files::QuibGetUserCount(), 3u);
  uint32_t count = 0;
  EXPECT_EQ(files::QuibLookUpUserCount(count), Lookup::kFound);
  EXPECT_EQ(count, 3u);

  QuibUserFile* file = files::QuibOpenUserFile();
  ASSERT_NE(file, nullptr);
  std::vector<std::string> order;
  MmsUserRecord record;
  // Indexes run from 0 until QuibGetUserRecord returns false past the end of the snapshot taken at
  // open.
  for (uint32_t i = 0; files::QuibGetUserRecord(file, i, record); ++i) order.push_back(record.PhoneNumber());
  files::QuibCloseUserFile(file);
  EXPECT_EQ(order, (std::vector<std::string>{"447700900100", "447700900200", "447700900300"}));

  ASSERT_TRUE(files::QuibFindUserRecord("447700900100", record));
  EXPECT_EQ(record.Alias(), "ann");
  EXPECT_EQ(record.bytes[MmsUserRecord::kVersionMarker], 0xCE);
  std::string owner;
  // Alias keys are compared after folding, so "ANN" finds the alias stored as "ann".
  ASSERT_TRUE(files::QuibFindAlias("ANN", owner));
  EXPECT_EQ(owner, "447700900100");

  EXPECT_TRUE(files::QuibDeleteUser("447700900100"));
  // The second delete finds nothing to erase. The change then reports false and the file is not
  // rewritten.
  EXPECT_FALSE(files::QuibDeleteUser("447700900100"));
  EXPECT_TRUE(files::QuibDeleteAlias("ann"));
  EXPECT_FALSE(files::QuibFindAlias("ann", owner));
  EXPECT_EQ(files::QuibGetUserCount(), 2u);
}

// In a scope a number is looked up once; a change through this thread is
// seen at once, one made by another thread after the scope.
TEST_F(QuibdllTest, UserRecordScopeAnswersFromItsFirstLookUp) {
  // This writes from a new thread. Scope state is thread_local, so the write clears only that
  // thread's scope and leaves this thread's cached answers in place.
  auto elsewhere = [](const MmsUserRecord& record) {
    bool added = false;
    std::thread([&] { added = quibdll::QuibAddUser(record); }).join();
    return added;
  };
  MmsUserRecord record;
  {
    UserRecordScope scope;
    // The first look-up in the scope records its kNotFound answer for this number.
    EXPECT_FALSE(quibdll::QuibFindUserRecord("447700900100", record));
    ASSERT_TRUE(elsewhere(User("447700900100", "")));
    EXPECT_FALSE(quibdll::QuibFindUserRecord("447700900100", record));  // the scope's answer
    // An add on this thread clears the scope's users, so the next look-up of 447700900100 goes to
    // the store again.
    ASSERT_TRUE(quibdll::QuibAddUser(User("447700900200", "")));
    ASSERT_TRUE(quibdll::QuibFindUserRecord("447700900100", record));  // asked again after a change
    EXPECT_EQ(record.FullName(), "Full 447700900100");
    MmsUserRecord renamed = User("447700900100", "");
    renamed.SetFullName("Other");
    ASSERT_TRUE(elsewhere(renamed));
    ASSERT_TRUE(quibdll::QuibFindUserRecord("447700900100", record));
    // The record cached at the previous look-up is returned, not the other thread's renamed one.
    EXPECT_EQ(record.FullName(), "Full 447700900100");
  }
  // The scope's destructor brought the depth to 0 and cleared its users, so this look-up reads the
  // store and sees "Other".
  ASSERT_TRUE(quibdll::QuibFindUserRecord("447700900100", record));
  EXPECT_EQ(record.FullName(), "Other");
}

// In a scope the provider records are read at the first look-up; a change
// through this thread is seen at once, one made by another thread after the
// scope.
TEST_F(QuibdllTest, UserRecordScopeKeepsTheProviderRecordsOfItsFirstLookUp) {
  auto provider = [](const std::string& name, const std::string& password) {
    VaspAccountRecord record;
    record.SetName(name);
    record.SetPassword(password);
    return record;
  };
  // As above, VASPAddUser's scoped::Forget runs on the other thread and leaves this thread's
  // provider snapshot alone.
  auto elsewhere = [](const VaspAccountRecord& record) {
    bool added = false;
    std::thread([&] { added = VASPAddUser(record); }).join();
    return added;
  };
  ASSERT_TRUE(VASPAddUser(provider("vasp1", "one")));
  VaspAccountRecord found;
  {
    UserRecordScope scope;
    // The first provider look-up in the scope stores the records it read into the scope. Later
    // look-ups search that snapshot.
    ASSERT_TRUE(VASPFindUserRecord("vasp1", found));
    ASSERT_TRUE(elsewhere(provider("vasp1", "two")));
    ASSERT_TRUE(VASPFindUserRecord("vasp1", found));
    EXPECT_EQ(found.Password(), "one");  // the scope's answer
    // vasp2 is absent from the snapshot, and this look-up does not reread the file.
    EXPECT_FALSE(VASPFindUserRecord("vasp2", found));
    // An add on this thread drops the snapshot. The next look-up therefore rereads the file and
    // also sees the other thread's "two" for vasp1.
    ASSERT_TRUE(VASPAddUser(provider("vasp2", "three")));
    ASSERT_TRUE(VASPFindUserRecord("vasp2", found));  // read again after a change
    EXPECT_EQ(found.Password(), "three");
    ASSERT_TRUE(VASPFindUserRecord("vasp1", found));
    EXPECT_EQ(found.Password(), "two");
    ASSERT_TRUE(elsewhere(provider("vasp1", "four")));
    // A delete on this thread also drops the snapshot, which brings in the other thread's "four".
    ASSERT_TRUE(VASPDeleteUser("vasp2"));
    EXPECT_FALSE(VASPFindUserRecord("vasp2", found));
    ASSERT_TRUE(VASPFindUserRecord("vasp1", found));
    EXPECT_EQ(found.Password(), "four");
    ASSERT_TRUE(elsewhere(provider("vasp1", "five")));
  }
  ASSERT_TRUE(VASPFindUserRecord("vasp1", found));
  EXPECT_EQ(found.Password(), "five");
}

TEST_F(QuibdllTest, KeysThatCannotBePathLevelsAreRefused) {
  // This is 51 bytes, one more than the longest key accepted below.
  const std::string too_long(51, '1');
  for (const std::string& key : {std::string(), std::string("../x"), std::string("a/b"),
                                 std::string("a\\b"), std::string("a\nb"), too_long}) {
    EXPECT_FALSE(IsValidMmsUserKey(key)) << key;
    // A record field holds at most 50 bytes: callers check longer keys.
    if (key.size() <= MmsUserRecord::kMaxKey) {
      EXPECT_FALSE(files::QuibAddUser(User(key, ""))) << key;
    }
    // QuibAddAlias checks the alias before taking the lock, so each of these is refused whatever
    // its length.
    EXPECT_FALSE(files::QuibAddAlias(key, "447700900100")) << key;
  }
  EXPECT_TRUE(IsValidMmsUserKey(std::string(50, '1')));
  // No refused key left a record behind.
  EXPECT_EQ(files::QuibGetUserCount(), 0u);
}

TEST_F(QuibdllTest, ProviderAccountsKeepTheirFieldsAtTheirOffsets) {
  VaspAccountRecord vasp;
  vasp.SetName("vasp1");
  vasp.SetPassword("pw1");
  vasp.SetEnabled(true);
  vasp.SetDailyLimit(7);
  vasp.SetMonthlyLimit(0x01020304);
  vasp.SetForceSender(true);
  vasp.SetDefaultSender("+447700900999");
  vasp.SetAllowedAddresses("10.0.0.*;127.0.0.1");
  ASSERT_TRUE(VASPAddUser(vasp));
  VaspAccountRecord other;
  other.SetName("127.0.0.1");
  // The second account sorts ahead of vasp1 in folded-key order, which puts vasp1 in the second
  // record of the file.
  ASSERT_TRUE(VASPAddUser(other));
  // AddRecord checks the name as a key, and the empty name of a default record is refused.
  EXPECT_FALSE(VASPAddUser(VaspAccountRecord()));  // no name

  // The stored bytes are the layout other programs and tests write.
  std::string data;
  ASSERT_TRUE(plat::ReadWholeFile(dir_.path() + "VASPUSERS.DAT", data));
  // Two accounts give exactly two fixed-size records, with no partial tail.
  ASSERT_EQ(data.size(), 2 * StoreRecord::kSize);
  const std::string r = data.substr(StoreRecord::kSize);  // sorted: "127..." first
  EXPECT_EQ(r.substr(0, 6), std::string("vasp1\0", 6));
  EXPECT_EQ(r.substr(51, 4), std::string("pw1\0", 4));
  EXPECT_EQ(r[203], 1);
  // SetU32 stores the low byte first, so 0x01020304 becomes the bytes 04 03 02 01.
  EXPECT_EQ(r.substr(211, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(r[215], 1);
  EXPECT_EQ(r.substr(216, 13), "+447700900999");
  EXPECT_EQ(r.substr(267, 18), "10.0.0.*;127.0.0.1");

  VaspAccountRecord found;
  // Names are compared after folding, so "VASP1" finds vasp1.
  ASSERT_TRUE(VASPFindUserRecord("VASP1", found));
  EXPECT_EQ(found.Name(), "vasp1");
  EXPECT_EQ(found.Password(), "pw1");
  EXPECT_TRUE(found.Enabled());
  EXPECT_FALSE(found.SmtpAccess());
  EXPECT_FALSE(found.Mm1Submit());
  EXPECT_EQ(found.DailyLimit(), 7u);
  EXPECT_EQ(found.MonthlyLimit(), 0x01020304u);
  EXPECT_TRUE(found.ForceSender());
  EXPECT_EQ(found.DefaultSender(), "+447700900999");
  EXPECT_EQ(found.AllowedAddresses(), "10.0.0.*;127.0.0.1");
  EXPECT_FALSE(VASPFindUserRecord("vasp2", found));
  // VASPLookUpUser answers kNotFound for an empty name without reading the file.
  EXPECT_FALSE(VASPFindUserRecord("", found));
  // Provider accounts are not MMS users.
  MmsUserRecord user;
  // Provider accounts live in VASPUSERS.DAT and MMS users in QUIBUSERS.DAT, so the provider name
  // is not found as a user.
  EXPECT_FALSE(files::QuibFindUserRecord("vasp1", user));

  // Deletion folds case too. The second delete finds nothing and fails.
  EXPECT_TRUE(VASPDeleteUser("Vasp1"));
  EXPECT_FALSE(VASPDeleteUser("vasp1"));
  EXPECT_FALSE(VASPFindUserRecord("vasp1", found));
  EXPECT_TRUE(VASPFindUserRecord("127.0.0.1", found));
}

// Look-ups of providers keep the file as last read while it is unchanged;
// a change in place, by another program or an editor, is seen at the next.
TEST_F(QuibdllTest, ProviderLookUpsSeeAChangeInPlace) {
  const std::string path = dir_.path() + "VASPUSERS.DAT";
  // This overwrites the first record in place through an open handle rather than through the
  // store. It then sets both file times to age seconds ago, so each write leaves a different
  // modification time.
  auto write = [&](const char* password, time_t age) {
    VaspAccountRecord vasp;
    vasp.SetName("vasp1");
    vasp.SetPassword(password);
    plat::File file;
    ASSERT_EQ(plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareAll, plat::Disposition::OpenAlways,
                             file),
              plat::FileError::Ok);
    ASSERT_TRUE(file.WriteAt(vasp.bytes, StoreRecord::kSize, 0));
    file.Close();
    const struct timeval times[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
  };
  VaspAccountRecord found;
  write("pw1", 60);
  ASSERT_TRUE(VASPFindUserRecord("vasp1", found));
  EXPECT_EQ(found.Password(), "pw1");
  // The inode and size match the cached read, so only the changed time makes the identity differ
  // and forces a reread.
  write("pw2", 30);  // same inode and size, another time
  ASSERT_TRUE(VASPFindUserRecord("vasp1", found));
  EXPECT_EQ(found.Password(), "pw2");
  // A file changed just now is read, and ChangedTooRecentlyToTrust decides whether that read is
  // marked racy. A racy read is read again at the next look-up.
  write("pw3", 0);  // written just now
  ASSERT_TRUE(VASPFindUserRecord("vasp1", found));
  EXPECT_EQ(found.Password(), "pw3");
  // With the file gone, no identity can be taken, and VaspRecords answers with an empty list
  // without consulting the cache.
  ASSERT_TRUE(plat::RemoveFile(path));
  EXPECT_FALSE(VASPFindUserRecord("vasp1", found));
}

// The first level is the first six characters padded with X, the second is the next three padded
// likewise, and the third is the whole number. So 1234 gives 1234XX/XXX/1234/ and an empty number
// gives XXXXXX/XXX/X/.
TEST_F(QuibdllTest, UserDirectoryLevels) {
  const std::string root = dir_.path() + "QUIBUSERS/";
  EXPECT_EQ(GetQuibUserDirectory("447700900123"), root + "447700/900/447700900123/");
  EXPECT_EQ(GetQuibUserDirectory("1234"), root + "1234XX/XXX/1234/");
  EXPECT_EQ(GetQuibUserDirectory(""), root + "XXXXXX/XXX/X/");
}

}  // namespace
}  // namespace quibdll::files
