/*
 * Tests DeleteDirectoryTree and RemoveStaleDirectory on real temporary directories. The first test
 * covers link handling and subdirectories whose names begin with ".". The second covers the
 * journal done records that keep published files removed after a simulated power cut. The third
 * covers the age and emptiness rules for stale directories. The journal test needs a journal root
 * from test::JournalRoot and is skipped without one; each test removes its own tree at the end.
 */
#include "common/files/directory_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/queue/test_journal.h"

namespace common {
namespace {

namespace fs = std::filesystem;

TEST(DirectoryTreeTest, RemovesTheTreeButNothingALinkPointsTo) {
  // The process id keeps concurrent runs apart, and remove_all clears anything left over from an
  // earlier run.
  fs::path base = fs::temp_directory_path() / ("dir-tree-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::path tree = base / "job";
  fs::path outside = base / "outside";
  fs::create_directories(tree / "a" / "b");
  fs::create_directories(outside);
  std::ofstream(tree / "R0000001.BLK") << "x";
  std::ofstream(tree / "a" / "b" / "deep.txt") << "x";
  std::ofstream(outside / "keep.txt") << "keep";
  fs::create_directory_symlink(outside, tree / "a" / "link");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");

  EXPECT_TRUE(DeleteDirectoryTree(tree.string() + "/"));
  // symlink_status checks tree itself rather than what a link at that name would point to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A subdirectory whose name begins with "." is not entered, so its parent stays.
  fs::create_directories(tree / ".hidden");
  std::ofstream(tree / ".hidden" / "f") << "x";
  std::ofstream(tree / "plain") << "x";
  EXPECT_FALSE(DeleteDirectoryTree(tree.string()));
  EXPECT_FALSE(fs::exists(tree / "plain"));
  EXPECT_TRUE(fs::exists(tree / ".hidden" / "f"));

  EXPECT_FALSE(DeleteDirectoryTree(""));
  fs::remove_all(base);
}


// A tree of published files (a deleted user's mailbox, a past day of the
// store) leaves a done record for each file, so a start after a power cut
// does not write them again; a work tree leaves none.
TEST(DirectoryTreeTest, PublishedFilesStayRemovedAfterAPowerCut) {
  const std::string& root = test::JournalRoot();
  if (root.empty()) GTEST_SKIP() << "no journal of queue files here";
  const std::string tree = root + "tree-" + std::to_string(getpid()) + "/";
  struct Case {
    TreeFiles files;
    uint64_t recovered;
  } cases[] = {{TreeFiles::kPublished, 0}, {TreeFiles::kWork, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.files));
    CheckpointQueueJournal();
    ASSERT_TRUE(test::PublishJournaled(tree + "A.RFC", "mail\r\n"));
    ASSERT_TRUE(test::PublishJournaled(tree + "MMS/B.RFC", "mail\r\n"));
    EXPECT_TRUE(DeleteDirectoryTree(tree, c.files));
    EXPECT_EQ(test::ReplayAfterPowerCut().recovered, c.recovered);
    EXPECT_EQ(fs::exists(tree + "MMS/B.RFC"), c.recovered != 0);
    // This clears whatever the replay brought back before the next case runs.
    DeleteDirectoryTree(tree);
  }
}

TEST(DirectoryTreeTest, StaleDirectoriesGoOnlyWhenOldAndEmpty) {
  fs::path base = fs::temp_directory_path() / ("dir-stale-" + std::to_string(getpid()));
  fs::remove_all(base);
  const auto now = fs::file_time_type::clock::now();
  for (const char* name : {"young", "old", "full"}) {
    fs::create_directories(base / name);
  }
  std::ofstream(base / "full" / "f") << "x";
  // Four and six minutes fall on either side of the 300 s limit; full is old but not empty.
  fs::last_write_time(base / "young", now - std::chrono::minutes(4));
  fs::last_write_time(base / "old", now - std::chrono::minutes(6));
  fs::last_write_time(base / "full", now - std::chrono::minutes(6));
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();

  EXPECT_FALSE(RemoveStaleDirectory((base / "young").string(), 300, seconds));
  // A trailing slash on the path is accepted.
  EXPECT_TRUE(RemoveStaleDirectory((base / "old").string() + "/", 300, seconds));
  EXPECT_FALSE(RemoveStaleDirectory((base / "full").string(), 300, seconds));
  EXPECT_FALSE(RemoveStaleDirectory((base / "missing").string(), 300, seconds));
  EXPECT_TRUE(fs::exists(base / "young"));
  EXPECT_FALSE(fs::exists(base / "old"));
  EXPECT_TRUE(fs::exists(base / "full" / "f"));
  fs::remove_all(base);
}

}  // namespace
}  // namespace common
