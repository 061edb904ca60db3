/*
 * Checks that DeleteDirectoryTree removes a tree given with a trailing slash without following
 * directory or file links into another directory, that a subdirectory whose name begins with "."
 * is left in place along with its parent, and that an empty path reports false.
 */
#include "common/directory_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace common {
namespace {

namespace fs = std::filesystem;

TEST(DirectoryTreeTest, RemovesTheTreeButNothingALinkPointsTo) {
  fs::path base = fs::temp_directory_path() / ("dir-tree-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::path tree = base / "job";
  fs::path outside = base / "outside";
  fs::create_directories(tree / "a" / "b");
  fs::create_directories(outside);
  std::ofstream(tree / "R0000001.BLK") << "x";
  std::ofstream(tree / "a" / "b" / "deep.txt") << "x";
  std::ofstream(outside / "keep.txt") << "keep";
  // The directory link points at outside, so if the link were followed, keep.txt would be deleted
  // along with the tree.
  fs::create_directory_symlink(outside, tree / "a" / "link");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");

  EXPECT_TRUE(DeleteDirectoryTree(tree.string() + "/"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A subdirectory whose name begins with "." is not entered, so its parent stays.
  fs::create_directories(tree / ".hidden");
  std::ofstream(tree / ".hidden" / "f") << "x";
  std::ofstream(tree / "plain") << "x";
  // The result is false because .hidden still holds tree in place, even though plain is removed.
  EXPECT_FALSE(DeleteDirectoryTree(tree.string()));
  EXPECT_FALSE(fs::exists(tree / "plain"));
  EXPECT_TRUE(fs::exists(tree / ".hidden" / "f"));

  EXPECT_FALSE(DeleteDirectoryTree(""));
  fs::remove_all(base);
}

}  // namespace
}  // namespace common
