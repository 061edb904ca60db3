// quibdll's keyed index files.
#include "libs/quibdll/index_file.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/test_support.h"

namespace quibdll {
namespace {

// Key at byte 0 and value at byte 256. With key length 255 the key's NUL must fall before the
// value.
std::string Record(const std::string& key, const std::string& value) {
  std::string r(512, '\0');
  r.replace(0, key.size(), key);
  r.replace(256, value.size(), value);
  return r;
}

std::string ValueOf(const std::string& record) { return record.substr(256, record.find('\0', 256) - 256); }

TEST(IndexFileTest, InsertFindNewestAndRefusals) {
  plat::test::ScratchDir dir;
  const std::string base = dir.path() + "ID202401";
  // There is no index yet, so the open fails rather than creating one.
  EXPECT_EQ(IndexFileOpen(base, IndexAccess::Read), nullptr);
  ASSERT_EQ(IndexFileCreate(base, 512, 255), plat::FileError::Ok);
  // The .D2A's exclusive creation makes the second create fail.
  EXPECT_EQ(IndexFileCreate(base, 512, 255), plat::FileError::Exists);
  {
    IndexHandle index = IndexFileOpen(base, IndexAccess::ReadWrite);
    ASSERT_NE(index, nullptr);
    // 600 entries span a full 512-entry read block plus 88 more.
    for (int i = 0; i < 600; ++i) {  // more than one read block of keys
      ASSERT_TRUE(IndexFileInsertRecord(*index, Record("peer-" + std::to_string(i), "relay-" + std::to_string(i))));
    }
    // A second entry for peer-7. Lookups must take this newer one.
    ASSERT_TRUE(IndexFileInsertRecord(*index, Record("peer-7", "relay-7b")));
    EXPECT_FALSE(IndexFileInsertRecord(*index, Record("", "x")));     // no key
    EXPECT_FALSE(IndexFileInsertRecord(*index, std::string(100, 'a')));  // wrong size
    // There is no NUL within the first 256 bytes, so the record has no key.
    EXPECT_FALSE(IndexFileInsertRecord(*index, std::string(512, 'a')));  // key longer than 255
  }
  IndexHandle index = IndexFileOpen(base, IndexAccess::Read);
  ASSERT_NE(index, nullptr);
  std::string out;
  ASSERT_TRUE(IndexFileFindRecord(*index, "peer-599", out));
  EXPECT_EQ(ValueOf(out), "relay-599");
  ASSERT_TRUE(IndexFileFindRecord(*index, "peer-7", out));
  EXPECT_EQ(ValueOf(out), "relay-7b");
  // Exact bytes only: a prefix, a number never inserted, a different case and the empty key all
  // miss, and only "peer-1" matches.
  for (const std::string key : {"peer-", "peer-15000", "peer-1", "PEER-1", ""}) {
    std::string unchanged = "kept";
    const bool found = IndexFileFindRecord(*index, key, unchanged);
    EXPECT_EQ(found, key == "peer-1") << key;
    if (!found) {
      EXPECT_EQ(unchanged, "kept") << key;
    }
  }
  // The handle was opened for reading, so inserts are refused.
  EXPECT_FALSE(IndexFileInsertRecord(*index, Record("a", "b")));  // read-only
}

TEST(IndexFileTest, TornInsertIsIgnoredAndOverwritten) {
  plat::test::ScratchDir dir;
  const std::string base = dir.path() + "ID";
  ASSERT_EQ(IndexFileCreate(base, 512, 255), plat::FileError::Ok);
  {
    IndexHandle index = IndexFileOpen(base, IndexAccess::ReadWrite);
    ASSERT_TRUE(IndexFileInsertRecord(*index, Record("a", "1")));
    ASSERT_TRUE(IndexFileInsertRecord(*index, Record("b", "2")));
  }
  // A crash in the middle of the second insert's key entry, then garbage in
  // a half record.
  std::string keys;
  ASSERT_TRUE(plat::ReadWholeFile(base + ".D2I", keys));
  // Cutting 3 bytes leaves the second entry partial, so WholeUnits counts only entry 0 and "b" is
  // unreachable.
  ASSERT_TRUE(plat::WriteWholeFileAtomic(base + ".D2I", keys.substr(0, keys.size() - 3)));
  std::string records;
  ASSERT_TRUE(plat::ReadWholeFile(base + ".D2A", records));
  // 100 bytes of garbage after the two whole records, which WholeUnits floors away.
  ASSERT_TRUE(plat::WriteWholeFileAtomic(base + ".D2A", records + std::string(100, 'z')));
  {
    IndexHandle index = IndexFileOpen(base, IndexAccess::ReadWrite);
    std::string out;
    EXPECT_TRUE(IndexFileFindRecord(*index, "a", out));
    EXPECT_FALSE(IndexFileFindRecord(*index, "b", out));
    // The new record lands at number 2 over the garbage, and its entry lands at position 1 over
    // the partial one.
    ASSERT_TRUE(IndexFileInsertRecord(*index, Record("c", "3")));
    ASSERT_TRUE(IndexFileFindRecord(*index, "c", out));
    EXPECT_EQ(ValueOf(out), "3");
  }
  // Not an index: refused.
  ASSERT_TRUE(plat::WriteWholeFileAtomic(base + ".D2I", "junk"));
  EXPECT_EQ(IndexFileOpen(base, IndexAccess::Read), nullptr);
}

// 8 threads each insert 20 records, racing to open, or to create and then open, the same index.
TEST(IndexFileTest, ConcurrentCreatorsAndWritersLoseNothing) {
  plat::test::ScratchDir dir;
  const std::string base = dir.path() + "ID";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        IndexHandle index = IndexFileOpen(base, IndexAccess::ReadWrite);
        if (index == nullptr) {
          // A losing creator gets Exists and opens the winner's index.
          const plat::FileError e = IndexFileCreate(base, 512, 255);
          ASSERT_TRUE(e == plat::FileError::Ok || e == plat::FileError::Exists);
          index = IndexFileOpen(base, IndexAccess::ReadWrite);
        }
        ASSERT_NE(index, nullptr);
        ASSERT_TRUE(IndexFileInsertRecord(*index, Record(std::to_string(t) + "-" + std::to_string(i), "v")));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  IndexHandle index = IndexFileOpen(base, IndexAccess::Read);
  ASSERT_NE(index, nullptr);
  std::string out;
  for (int t = 0; t < 8; ++t) {
    // All 160 keys must be found.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(IndexFileFindRecord(*index, std::to_string(t) + "-" + std::to_string(i), out));
  }
}

}  // namespace
}  // namespace quibdll
